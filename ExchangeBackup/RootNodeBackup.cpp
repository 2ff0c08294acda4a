#include <vector>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupReader.h"
#include "ExchangeBackup/BackupWriter.h"
#include "ExchangeBackup/ContextData.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ImageParamBuilder.h"
#include "ExchangeBackup/NodeBackup.h"
#include "ExchangeBackup/NodeReport.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SelectionTally.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/VQFilterWrapper.h"

using vq::ErrorCode;

ErrorCode CNodeBackupBase::WriteBuffer(uint32_t node, uint32_t stream, const RecordBuffer& record, uint32_t* changed) {
  return writer_->WriteRecord(node, stream, record.Data(), record.Size(), changed);
}

bool CNodeBackupBase::Cancelled() { return CSingletonT<CBackupCommonData>::Instance().IsCancelled(); }

CVQFilterWrapper* CNodeBackupBase::Filter() { return CSingletonT<CBackupCommonData>::Instance().GetFilter(); }

bool CNodeBackupBase::Selects(CVQFilterWrapper* filter, const char16_t* path, const std::u16string& name,
                              bool wholeSubtree) {
  if (filter->TestName(name.c_str(), 1) == 0) return false;
  CSingletonT<CSelectionTally>::Instance().Reached(path, name, wholeSubtree);
  return true;
}

void CNodeBackupBase::KeepFromBase(uint32_t node) {
  for (const CBackupWriter::BaseChild& base : writer_->BaseChildren(node)) {
    uint32_t exists = 0;
    uint32_t child = writer_->AddChildNode(node, base.name.c_str(), base.kind, &exists);
    // A child of that name was written by this backup: it is its own.
    if (IsNoHandle(child)) continue;
    for (uint32_t id : writer_->BaseStreams(child)) {
      // Opened from the base's record and closed unwritten: carried over.
      uint32_t stream = writer_->OpenStream(child, id);
      writer_->CloseStream(&stream, nullptr);
    }
    KeepFromBase(child);
    writer_->CloseStream(&child, nullptr);
  }
}

namespace {

// A selected path that reached no group, database, mailbox or folder fails
// the walk, named in the user log, so that no image without its mail passes
// for the backup asked for.
ErrorCode CheckSelectionReached() {
  std::u16string item;
  if (!CSingletonT<CSelectionTally>::Instance().FirstUnmatched(&item)) return 0;
  const ErrorCode r = WALK_ERROR(kErrSelectionMatchesNothing);
  CNodeReport::Report(CNodeReport::kSelection, item.c_str(), r);
  return r;
}

}  // namespace

ErrorCode CRootNodeBackup::Backup() {
  CSingletonT<CSelectionTally>::Instance().Clear();
  ErrorCode r;
  if (layoutKind_ == kLayoutStorageGroups) {
    r = BackupStorageGroups();
  } else if (layoutKind_ == kLayoutDatabases) {
    r = BackupDatabases();
  } else {
    r = WALK_ERROR(vq::kErrGeneral);
  }
  // A cancel asked for after the loops' last test (during the last group,
  // database, mailbox or message) still ends the task: a walk that stopped
  // early and one that ran to its end look alike from here.
  if (r == 0 && Cancelled()) r = WALK_ERROR(vq::kErrCancelled);
  if (r == 0) r = CheckSelectionReached();
  const ErrorCode closedRoot = writer_->CloseStream(&root_, nullptr);
  // A failed walk abandons the image; a finished one reports the image's
  // result, kind 39 when nothing changed since the base.
  const ErrorCode closed = writer_->Close(r != 0 ? r : closedRoot);
  if (r != 0) return r;
  return closedRoot != 0 ? closedRoot : closed;
}

ErrorCode CRootNodeBackup::WriteRootNode() {
  if (reader_ == nullptr || writer_ == nullptr) return WALK_ERROR(vq::kErrGeneral);
  CDOEXProc::CCDOExManager* manager = reader_->GetManager();
  if (manager == nullptr) return WALK_ERROR(vq::kErrGeneral);
  root_ = writer_->AddChildNode(0, CSingletonT<CContextData>::Instance().GetServerName(), kNodeRoot, nullptr);
  if (IsNoHandle(root_)) {
    // The no-handle value is replaced by 0, so root_ does not keep it after a failed add.
    root_ = 0;
    return WALK_ERROR(vq::kErrGeneral);
  }
  RecordBuffer record;
  ErrorCode r = SaveServerRecord(manager, &record) ? 0 : WALK_ERROR(kErrRecordNotSerialised);
  if (r == 0) r = WriteBuffer(root_, kStreamRecord, record, nullptr);
  // The record's error is what the caller gets; the result of this close is dropped.
  if (r != 0) writer_->CloseStream(&root_, nullptr);
  return r;
}

namespace {

// Names the server's stores that its model passed over, when the host's
// selection takes them.
void ReportSkippedStores(CDOEXProc::CCDOExManager* manager, CVQFilterWrapper* filter) {
  for (const auto& store : manager->SkippedStores()) {
    if (filter->MatchItem(u"") != 0 || filter->TestName(store.name.c_str(), 1) == 0) continue;
    const std::u16string text = store.name + u" (" + store.reason + u")";
    CNodeReport::Skipped(store.storageGroup ? CNodeReport::kSkippedStorageGroup : CNodeReport::kSkippedDatabase,
                         text.c_str());
  }
}

}  // namespace

ErrorCode CRootNodeBackup::BackupStorageGroups() {
  CVQFilterWrapper* filter = Filter();
  if (filter == nullptr) {
    FrameLogError(u"pVQFilterWrapper = NULL");
    return WALK_ERROR(vq::kErrGeneral);
  }
  ErrorCode r = WriteRootNode();
  if (r != 0) {
    FrameLogError(u"[Root]BackupNode Fail", r);
    return r;
  }
  ReportSkippedStores(reader_->GetManager(), filter);
  CSingletonT<CProgressInfoEx>::Instance().ItemDone();
  std::vector<StoreGroup*> groups;
  GetStoreGroups(reader_->GetManager(), &groups);
  if (groups.empty()) r = WALK_ERROR(kErrNoStores);
  for (StoreGroup* group : groups) {
    if (Cancelled()) {
      r = WALK_ERROR(vq::kErrCancelled);
      break;
    }
    const std::u16string name = StoreName(group);
    if (name.empty()) continue;
    r = filter->MatchItem(u"");
    if (r != 0) break;
    if (!Selects(filter, u"", name)) continue;
    const bool filtered = filter->TestWildcards() == 0;
    cluster_.EnsureOnline(StoreGroupGuid(group).c_str());
    CStepInfoWriter::Write(CStepInfoWriter::kStorageGroup, name.c_str());
    CSGNodeBackup child(reader_, writer_, group);
    r = child.Backup(root_, filtered, name.c_str());
    if (r != 0) break;
  }
  ReleaseStores(&groups);
  return r;
}

ErrorCode CRootNodeBackup::BackupDatabases() {
  CVQFilterWrapper* filter = Filter();
  if (filter == nullptr) return WALK_ERROR(vq::kErrGeneral);
  ErrorCode r = WriteRootNode();
  if (r != 0) return r;
  ReportSkippedStores(reader_->GetManager(), filter);
  std::vector<MailboxDatabase*> databases;
  GetMailboxDBs(reader_->GetManager(), &databases);
  if (databases.empty()) r = WALK_ERROR(kErrNoStores);
  for (MailboxDatabase* database : databases) {
    if (Cancelled()) {
      r = WALK_ERROR(vq::kErrCancelled);
      break;
    }
    const std::u16string name = StoreName(database);
    if (name.empty()) continue;
    r = filter->MatchItem(u"");
    if (r != 0) break;
    if (!Selects(filter, u"", name)) continue;
    const bool filtered = filter->TestWildcards() == 0;
    VqDiagLog(kDiagInfo, kDiagFrame, u"%s", u"Backuping SG...");
    CStepInfoWriter::Write(CStepInfoWriter::kMailStore, name.c_str());
    CMDBNodeBackup child(reader_, writer_, database);
    r = child.Backup(root_, filtered, name.c_str());
    if (r != 0) break;
  }
  ReleaseStores(&databases);
  return r;
}
