#include <string>
#include <vector>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupReader.h"
#include "ExchangeBackup/BackupStatInfo.h"
#include "ExchangeBackup/BackupWriter.h"
#include "ExchangeBackup/ContextData.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/NodeBackup.h"
#include "ExchangeBackup/NodeReport.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/VQFilterWrapper.h"
#include "Platform/Win32/WideFormat.h"

using vq::ErrorCode;

namespace {

constexpr size_t kPathChars = 260;

// "%s\%s" of the parent's path and the child's name, at most 260
// characters; false when it does not fit.
bool ChildPath(const char16_t* parent, const std::u16string& name, std::u16string* out) {
  char16_t text[kPathChars];
  if (VqFormat(text, kPathChars, u"%s\\%s", parent != nullptr ? parent : u"", name.c_str()) < 0) return false;
  *out = text;
  return true;
}

// The group's or database's node under parent with its record as stream 1
// and, while the context flag is set, its property set as stream 2. On a
// failure the node is closed again.
template <class Store>
ErrorCode WriteStoreNode(CBackupWriter* writer, uint32_t parent, Store* store, const char16_t* name, uint32_t kind,
                         uint32_t* node) {
  *node = writer->AddChildNode(parent, name, kind, nullptr);
  // The no-handle value is replaced by 0, so the caller's node_ does not keep it; nothing was
  // opened, so nothing is closed on this path.
  if (IsNoHandle(*node)) {
    *node = 0;
    return WALK_ERROR(vq::kErrGeneral);
  }
  RecordBuffer record;
  ErrorCode r = SaveStoreRecord(store, &record) ? 0 : WALK_ERROR(kErrRecordNotSerialised);
  if (r == 0) r = writer->WriteRecord(*node, kStreamRecord, record.Data(), record.Size(), nullptr);
  // The property set is tried only after the record was written, so a failed first stream is never
  // followed by a second.
  if (r == 0 && CSingletonT<CContextData>::Instance().GetContextFlag() != 0) {
    RecordBuffer properties;
    r = SaveStorePropertySet(store, &properties) ? 0 : WALK_ERROR(kErrPropertySetNotSerialised);
    if (r == 0) r = writer->WriteRecord(*node, kStreamPropertySet, properties.Data(), properties.Size(), nullptr);
  }
  // Both Backup methods return at once when this function fails and do not reach CloseNode, so the
  // node has to be closed here.
  if (r != 0) writer->CloseStream(node, nullptr);
  return r;
}

// Names a mailbox the walk passes over by design when the host's selection
// takes it (filter null: everything is selected).
void ReportSkippedPerson(MailboxPerson* person, CVQFilterWrapper* filter, const char16_t* path) {
  const std::u16string name = PersonDisplayName(person);
  if (name.empty()) return;
  if (filter != nullptr && (filter->MatchItem(path) != 0 || filter->TestName(name.c_str(), 1) == 0)) return;
  CNodeReport::Skipped(CNodeReport::kSkippedMailbox, name.c_str());
}

// The level's own result wins over the close of its node.
ErrorCode CloseNode(CBackupWriter* writer, uint32_t* node, ErrorCode result) {
  // The close runs even when the level failed, so the node does not stay open. With result 5 and a
  // close code of 7 the caller gets 5; with result 0 it gets 7.
  const ErrorCode closed = writer->CloseStream(node, nullptr);
  return result != 0 ? result : closed;
}

}  // namespace

ErrorCode CSGNodeBackup::Backup(uint32_t parent, bool filtered, const char16_t* name) {
  // The name is required even without a filter: it names the group's node and is also the first
  // part of the path used for filtering.
  if (name == nullptr) return WALK_ERROR(vq::kErrInvalidArgument);
  if (group_ == nullptr || writer_ == nullptr) return WALK_ERROR(vq::kErrGeneral);
  ErrorCode r = WriteStoreNode(writer_, parent, group_, name, kNodeStorageGroup, &node_);
  if (r != 0) return r;
  r = BackupDatabases(filtered, name);
  if (r != 0) FrameLogError(u"Backup SG Fail", r);
  return CloseNode(writer_, &node_, r);
}

ErrorCode CSGNodeBackup::BackupDatabases(bool filtered, const char16_t* path) {
  CSingletonT<CProgressInfoEx>::Instance().ItemDone();
  CVQFilterWrapper* filter = Filter();
  if (filtered && filter == nullptr) return WALK_ERROR(vq::kErrGeneral);
  std::vector<MailboxDatabase*> databases;
  GetDatabases(group_, &databases);
  ErrorCode r = 0;
  for (MailboxDatabase* database : databases) {
    const std::u16string name = StoreName(database);
    if (name.empty()) continue;
    bool childFiltered = false;
    std::u16string childPath;
    if (filtered) {
      r = filter->MatchItem(path);
      if (r != 0) break;
      if (!Selects(filter, path, name)) continue;
      childFiltered = filter->TestWildcards() == 0;
      if (!ChildPath(path, name, &childPath)) {
        r = WALK_ERROR(vq::kErrInvalidArgument);
        break;
      }
    }
    CStepInfoWriter::Write(CStepInfoWriter::kMailStore, name.c_str());
    CMDBNodeBackup child(reader_, writer_, database);
    r = child.Backup(node_, childFiltered, filtered ? childPath.c_str() : nullptr);
    if (r != 0) break;
  }
  ReleaseStores(&databases);
  return r;
}

ErrorCode CMDBNodeBackup::Backup(uint32_t parent, bool filtered, const char16_t* path) {
  if (filtered && path == nullptr) return WALK_ERROR(vq::kErrInvalidArgument);
  if (database_ == nullptr || writer_ == nullptr) return WALK_ERROR(vq::kErrGeneral);
  const std::u16string name = StoreName(database_);
  ErrorCode r = WriteStoreNode(writer_, parent, database_, name.c_str(), kNodeDatabase, &node_);
  if (r != 0) return r;
  r = BackupMailboxes(filtered, path);
  if (r != 0) FrameLogError(u"Backup MDB Fail", r);
  return CloseNode(writer_, &node_, r);
}

ErrorCode CMDBNodeBackup::BackupMailboxes(bool filtered, const char16_t* path) {
  CSingletonT<CProgressInfoEx>::Instance().ItemDone();
  CVQFilterWrapper* filter = Filter();
  if (filtered && filter == nullptr) return WALK_ERROR(vq::kErrGeneral);
  CBackupStatInfo& stat = CSingletonT<CBackupStatInfo>::Instance();
  std::vector<MailboxPerson*> persons;
  GetMailboxes(database_, &persons);
  ErrorCode last = 0;
  uint32_t completed = 0;
  bool cancelled = false;
  for (MailboxPerson* person : persons) {
    if (Cancelled()) {
      last = WALK_ERROR(vq::kErrCancelled);
      cancelled = true;
      break;
    }
    if (PersonExcluded(person)) {
      ReportSkippedPerson(person, filtered ? filter : nullptr, path);
      continue;
    }
    const std::u16string name = PersonDisplayName(person);
    if (name.empty()) continue;
    bool childFiltered = false;
    std::u16string childPath;
    if (filtered) {
      const ErrorCode m = filter->MatchItem(path);
      if (m != 0) {
        last = m;
        break;
      }
      if (!Selects(filter, path, name)) continue;
      childFiltered = filter->TestWildcards() == 0;
      if (!ChildPath(path, name, &childPath)) {
        last = WALK_ERROR(vq::kErrInvalidArgument);
        CNodeReport::Report(CNodeReport::kMailbox, name.c_str(), last);
        continue;
      }
    }
    stat.AddAttempted();
    CStepInfoWriter::Write(CStepInfoWriter::kMailbox, name.c_str());
    CMaiboxNodeBackup child(reader_, writer_, person);
    const ErrorCode r = child.Backup(node_, childFiltered, filtered ? childPath.c_str() : nullptr, name.c_str());
    if (vq::ErrorKind(r) == vq::kErrCancelled) {
      last = r;
      cancelled = true;
      break;
    }
    if (r != 0) {
      if (vq::ErrorKind(r) != kErrDuplicateMailbox) CNodeReport::Report(CNodeReport::kMailbox, name.c_str(), r);
      last = r;
      continue;
    }
    stat.AddCompleted();
    ++completed;
  }
  ReleaseStores(&persons);
  // Failed mailboxes are reported and do not fail their database, unless
  // none completed; a cancel always ends the task.
  if (cancelled) return last;
  if (completed > 0) return 0;
  return last;
}
