#include <string>

#include "ExchangeBackup/BackupReader.h"
#include "ExchangeBackup/BackupWriter.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/NodeBackup.h"
#include "ExchangeBackup/NodeReport.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/VQFilterWrapper.h"
#include "Platform/Win32/WideFormat.h"

using vq::ErrorCode;

ErrorCode CMaiboxNodeBackup::Backup(uint32_t parent, bool filtered, const char16_t* path, const char16_t* name) {
  const ErrorCode r = BackupMailbox(parent, filtered, path, name);
  if (r != 0) FrameLogError(u"Backup Mailbox Fail", r);
  if (writer_ != nullptr && !IsNoHandle(node_) && vq::ErrorKind(r) != vq::kErrCancelled && (r != 0 || partial_))
    KeepFromBase(node_);
  const ErrorCode closed = writer_ != nullptr ? writer_->CloseStream(&node_, nullptr) : 0;
  return r != 0 ? r : closed;
}

ErrorCode CMaiboxNodeBackup::BackupMailbox(uint32_t parent, bool filtered, const char16_t* path, const char16_t* name) {
  if (name == nullptr || (filtered && path == nullptr)) return WALK_ERROR(vq::kErrInvalidArgument);
  CVQFilterWrapper* filter = Filter();
  if (person_ == nullptr || reader_ == nullptr || writer_ == nullptr || filter == nullptr)
    return WALK_ERROR(vq::kErrGeneral);
  MapiExchange* holder = reader_->GetMailHolder();
  CDOEXProc::CCDOExManager* manager = reader_->GetManager();
  if (holder == nullptr || manager == nullptr) return WALK_ERROR(vq::kErrGeneral);

  uint32_t duplicate = 0;
  node_ = writer_->AddChildNode(parent, name, kNodeMailbox, &duplicate);
  if (IsNoHandle(node_)) {
    node_ = 0;
    if (duplicate == 0) return WALK_ERROR(vq::kErrGeneral);
    CNodeReport::Report(CNodeReport::kDuplicateMailbox, name, WALK_ERROR(kErrDuplicateMailbox));
    return WALK_ERROR(kErrDuplicateMailbox);
  }
  RecordBuffer record;
  if (!SavePersonRecord(person_, &record)) return WALK_ERROR(kErrRecordNotSerialised);
  ErrorCode r = writer_->WriteRecord(node_, kStreamRecord, record.Data(), record.Size(), nullptr);
  if (r != 0) return r;
  CSingletonT<CProgressInfoEx>::Instance().ItemDone();

  if (holder->InitializeJust1MailBox(name, ManagerServerName(manager).c_str()) < 0) {
    holder->UnInitialize();
    FrameLogError(u"Initialize MailBox FAIL");
    return WALK_ERROR(kErrMailboxNotOpened);
  }
  MapiMailBox* mailbox = nullptr;
  const int found = holder->GetMailBox(name, &mailbox);
  if (found == -1) {
    // A mailbox that was opened but cannot be found is not backed up: it
    // fails, and its report says so, instead of passing as empty.
    holder->UnInitialize();
    return WALK_ERROR(kErrMailboxNotOpened);
  }
  if (found < 0 || mailbox == nullptr) {
    holder->UnInitialize();
    return WALK_ERROR(vq::kErrGeneral);
  }

  const int count = mailbox->GetFolderCount();
  int done = 0;
  ErrorCode last = 0;
  for (int i = 0; i < count; ++i) {
    if (Cancelled()) {
      holder->UnInitialize();
      return WALK_ERROR(vq::kErrCancelled);
    }
    MapiMailFolder* folder = nullptr;
    if (mailbox->GetFolderItem(i, &folder) != 0 || folder == nullptr) {
      last = WALK_ERROR(vq::kErrGeneral);
      partial_ = true;
      CNodeReport::Report(CNodeReport::kFolder, VqFormatString(u"%s\\%d", name, i).c_str(), last);
      continue;
    }
    const std::u16string folderName = FolderName(folder);
    if (folderName.empty()) continue;
    if (filtered) {
      r = filter->MatchItem(path);
      if (r != 0) {
        holder->UnInitialize();
        return r;
      }
      // A top-level folder is backed up with all its sub-folders.
      if (!Selects(filter, path, folderName, true)) continue;
    }
    CFolderNodeBackup child(reader_, writer_, folder);
    r = child.Backup(node_);
    if (vq::ErrorKind(r) == vq::kErrCancelled) {
      holder->UnInitialize();
      return r;
    }
    if (r != 0) {
      CNodeReport::Report(CNodeReport::kFolder, folderName.c_str(), r);
      last = r;
      partial_ = true;
    } else {
      ++done;
    }
  }
  // The mailbox stays open; the holder closes it when it is released.
  return (done > 0 || count == 0) ? 0 : last;
}
