// The restore side of the handles: creating and deleting folders, reading
// records back, importing messages, and the restore stream into the
// process-wide message buffer.
#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MailBoxImpl.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

#include <memory>
#include <new>

namespace {

constexpr int kLineFolderCreateFolder = 131;
constexpr int kLineBoxCreateFolder = 42;

// The folder restore buffer, created on first use.
IMapiBuffer* FolderRestoreBuffer() {
  // The allocation is tried once per process: if it fails, later calls return null as well. The
  // one buffer serves every folder handle.
  static std::unique_ptr<IMapiBuffer> buffer(new (std::nothrow) IMapiBuffer());
  return buffer.get();
}

// A new folder made by owner (a mailbox or folder object) after the pattern
// of the record; it gathers its messages, and its handle is returned.
template <class Owner>
MapiMailFolder* CreateThrough(Owner* owner, const char16_t* name, const char16_t* comment, const void* record,
                              uint32_t recordSize) {
  // A temporary handle without a folder object, used just to carry the record's fields to the
  // owner. Without a record its fields stay empty.
  MapiMailFolder pattern;
  if (record != nullptr) pattern.LoadData(record, recordSize);
  MailFolderImpl* created = owner->CreateFolder(name, comment, &pattern);
  if (created == nullptr) return nullptr;
  // Messages are gathered before the handle is given out, so the caller can ask it for them at
  // once.
  created->DoGatherMailMsg();
  return created->GetMapiMailFolder();
}

}  // namespace

MapiMailFolder* MapiMailBox::CreateFolder(const char16_t* folderName, const char16_t* folderComment, const void* record,
                                          uint32_t recordSize) {
  return vq::mail::Guarded(u"MapiMailBox::CreateFolder", kLineBoxCreateFolder, static_cast<MapiMailFolder*>(nullptr),
                           [&]() -> MapiMailFolder* {
                             if (impl_ == nullptr) return nullptr;
                             return CreateThrough(impl_, folderName, folderComment, record, recordSize);
                           });
}

// Without a mailbox object nothing happens and the handle is not freed, unlike in
// MapiMailFolder::DeleteFolder.
int MapiMailBox::DeleteFolder(MapiMailFolder* folder) { return impl_ != nullptr ? impl_->DeleteFolder(folder) : 0; }

MapiMailFolder* MapiMailFolder::CreateFolder(const char16_t* folderName, const char16_t* folderComment,
                                             const void* record, uint32_t recordSize) {
  return vq::mail::Guarded(u"MapiMailFolder::CreateFolder", kLineFolderCreateFolder,
                           static_cast<MapiMailFolder*>(nullptr), [&]() -> MapiMailFolder* {
                             if (impl_ == nullptr) {
                               MapiMailFolder* loose = new (std::nothrow) MapiMailFolder();
                               if (loose == nullptr) return nullptr;
                               loose->name = folderName != nullptr ? folderName : u"";
                               loose->comment = folderComment != nullptr ? folderComment : u"";
                               return loose;
                             }
                             return CreateThrough(impl_, folderName, folderComment, record, recordSize);
                           });
}

// Without a folder object the passed handle itself is deleted, which suits the free-standing ones
// from CreateFolder. A handle owned by a folder object must not come this way, or it would be
// freed twice. Null is harmless there.
int MapiMailFolder::DeleteFolder(MapiMailFolder* folder) {
  if (impl_ != nullptr) return impl_->DeleteFolder(folder);
  delete folder;
  return 0;
}

int MapiMailFolder::LoadData(const void* record, uint32_t size) { return MailFolderImpl::LoadData(this, record, size); }

int MapiMailFolder::GetFolder4Restore() {
  Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
  if (holder == nullptr) return kFolderNoHolder;
  return holder->GetMailFolderImpl4Restore(this) != nullptr ? kHandleDone : kNoFolderObject;
}

// Copies the bytes into the shared folder buffer, because ImportMail reads from an IMapiBuffer,
// and wraps the imported message in a new handle for the caller. The last parameter is not used.
// Null is returned for each failure, without telling which step it was.
MapiMailMessage* MapiMailFolder::RestoreMessage(const void* bytes, uint32_t length, MapiMailMessage*) {
  if (impl_ == nullptr) return nullptr;
  IMapiBuffer* buffer = FolderRestoreBuffer();
  if (buffer == nullptr) return nullptr;
  // Drops the bytes of the previous restore, which stay in the buffer after this method returns.
  buffer->ReleaseRef();
  uint32_t wrote = 0;
  if (buffer->SetSize(length) != 0 || buffer->WriteAt(0, bytes, length, &wrote) != 0) return nullptr;
  MailMessageImpl* imported = impl_->ImportMail(buffer, 0);
  if (imported == nullptr) return nullptr;
  MapiMailMessage* handle = new (std::nothrow) MapiMailMessage();
  if (handle == nullptr) {
    // No handle refers to the imported object yet, so it would be lost if it were not deleted
    // here.
    delete imported;
    return nullptr;
  }
  handle->SetImpl(imported);
  return handle;
}

int MapiMailMessage::LoadData(const void* record, uint32_t recordSize) {
  return MailMessageImpl::LoadData(this, record, recordSize);
}

int MapiMailMessage::RestoreFromFile(const char16_t* file) {
  Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
  if (holder == nullptr) return kRestoreNoHolder;
  return holder->GetMailMsgImpl4Restore(this, file) != nullptr ? kHandleDone : kNotRestored;
}

int MapiMailMessage::RestoreFromData(const void* bytes, uint32_t length) {
  Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
  if (holder == nullptr) return kRestoreNoHolder;
  return holder->GetMailMsgImpl4Restore(this, bytes, length) != nullptr ? kHandleDone : kNotRestored;
}

int MapiMailMessage::RestoreFromBuffer(IMapiBuffer* buffer) {
  Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
  if (holder == nullptr) return kRestoreNoHolder;
  return holder->GetMailMsgImpl4RestoreWithMem(this, buffer) != nullptr ? kHandleDone : kNotRestored;
}

bool MapiMailMessage::CanRestoreFromBuffer() {
  Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
  // Passing null in place of a buffer turns the restore call into a question: a non-null answer
  // means yes. Without a holder the answer is false.
  return holder != nullptr && holder->GetMailMsgImpl4RestoreWithMem(this, nullptr) != nullptr;
}
