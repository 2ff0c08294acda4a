// The forwarders of the handles that the backup task calls.
#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MailBoxImpl.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

#include <cstdint>

namespace {

constexpr int kLineFolderReleaseRef = 76;
constexpr int kLineMessageReleaseRef = 301;
constexpr int kLineStartRestore = 352;
constexpr int kLineWriteMsg = 371;
constexpr int kLineCommitRestore = 390;

// The restore stream shared by every message handle: the size asked for,
// the size the buffer took (0 when it could not), and the bytes written.
uint64_t g_restorePosition = 0;
uint64_t g_restoreAnnounced = 0;
uint64_t g_restoreAsked = 0;

// The answer of an item call on a handle without an object: nothing is
// handed out, and the call fails.
template <class Item>
int NothingHandedOut(Item** item) {
  if (item != nullptr) *item = nullptr;
  return MapiMailFolder::kNoFolderObject;
}

}  // namespace

int MapiMailBox::GetFolderCount() { return impl_ != nullptr ? impl_->GetFolderCount() : 0; }

int MapiMailBox::GetFolderItem(int index, MapiMailFolder** folder) {
  if (impl_ != nullptr) return impl_->GetFolderItem(index, folder);
  return NothingHandedOut(folder);
}

int MapiMailFolder::GetSubFolderCount() { return impl_ != nullptr ? impl_->GetSubFolderCount() : 0; }

int MapiMailFolder::GetSubFolderItem(int index, MapiMailFolder** folder) {
  if (impl_ != nullptr) return impl_->GetSubFolderItem(index, folder);
  return NothingHandedOut(folder);
}

int MapiMailFolder::GetMailMessageCount() { return impl_ != nullptr ? impl_->GetMailMessageCount() : 0; }

int MapiMailFolder::GetMailMessage(int index, MapiMailMessage** message) {
  if (impl_ != nullptr) return impl_->GetMailMessage(index, message);
  return NothingHandedOut(message);
}

int MapiMailFolder::SaveData(void** buffer, uint32_t* size) {
  if (impl_ != nullptr) return impl_->SaveData(buffer, size);
  // No record was written: the folder's failure value, never a success
  // that would store an empty record.
  if (size != nullptr) *size = 0;
  return kNoFolderRecord;
}

int MapiMailFolder::ReleaseRef() {
  return vq::mail::Guarded(u"MapiMailFolder::ReleaseRef", kLineFolderReleaseRef, 0, [&] {
    if (impl_ != nullptr) impl_->ReleaseIFolder();
    return 0;
  });
}

int MapiMailFolder::DeleteMessage(MapiMailMessage* message) {
  return impl_ != nullptr ? impl_->DeleteMessage(message) : 0;
}

uint64_t MapiMailFolder::GetFolderSize() { return impl_ != nullptr ? impl_->GetFolderSize() : 0; }

int MapiMailFolder::GetType() { return impl_ != nullptr ? impl_->GetType() : 0; }

bool MapiMailFolder::IsMsgExsit(MapiMailMessage* key) { return impl_ != nullptr && impl_->IsMsgExsit(key); }

// The message object is called here but not deleted, so it must still be usable when its handle
// goes away.
MapiMailMessage::~MapiMailMessage() { ReleaseRef(); }

int MapiMailMessage::SaveData(void** buffer, uint32_t* recordSize) {
  return impl_ != nullptr ? impl_->SaveData(buffer, recordSize) : kNoMessageObject;
}

int MapiMailMessage::SaveMessage(IMapiBuffer** buffer) {
  if (impl_ == nullptr) return kNoMessageObject;
  IMapiBuffer* shared = GetMessageBuffer();
  if (buffer != nullptr) *buffer = shared;
  shared->ReleaseRef();
  return impl_->SaveMessage(shared->ImplRef());
}

int MapiMailMessage::ReleaseRef() {
  return vq::mail::Guarded(u"MapiMailMessage::ReleaseRef", kLineMessageReleaseRef, 0, [&] {
    if (impl_ != nullptr) impl_->ReleaseIMessage();
    return 0;
  });
}

// Replaces the pointer only: the previous object is neither released nor deleted.
int MapiMailMessage::SetImpl(MailMessageImpl* impl) {
  impl_ = impl;
  return 0;
}

int MapiMailMessage::ExportToPathBuffer(char16_t* target, uint32_t capacity) {
  return impl_ != nullptr ? impl_->ExportToPathBuffer(target, capacity) : kNoMessageObject;
}

int MapiMailMessage::ExportToFile(const char16_t* file) {
  return impl_ != nullptr ? impl_->ExportToFile(file) : kNoMessageObject;
}

int MapiMailMessage::StartRestore(uint64_t announced) {
  return vq::mail::Guarded<int>(u"MapiMailMessage::StartRestore", kLineStartRestore, kNotRestored, [&]() -> int {
    g_restorePosition = 0;
    g_restoreAnnounced = 0;
    g_restoreAsked = announced;
    IMapiBuffer* buffer = GetMessageBuffer();
    buffer->ReleaseRef();
    if (buffer->SetSize(announced) == 0) g_restoreAnnounced = announced;
    return 0;
  });
}

int MapiMailMessage::WriteMsg(const void* bytes, uint32_t length) {
  return vq::mail::Guarded<int>(u"MapiMailMessage::WriteMsg", kLineWriteMsg, kNotRestored, [&]() -> int {
    // The count is answered as an int: a longer write is refused, never cut.
    if (length > static_cast<uint32_t>(INT32_MAX)) return kWriteTooLong;
    if (g_restorePosition + length > g_restoreAnnounced) return 0;
    uint32_t wrote = 0;
    GetMessageBuffer()->WriteAt(g_restorePosition, bytes, length, &wrote);
    g_restorePosition += wrote;
    return static_cast<int>(wrote);
  });
}

int MapiMailMessage::CommitRestore() {
  return vq::mail::Guarded<int>(u"MapiMailMessage::CommitRestore", kLineCommitRestore, kNotRestored, [&]() -> int {
    Mapi4ExchangeImpl* holder = Mapi4ExchangeImpl::GetInstance();
    if (holder == nullptr) return kRestoreNoHolder;
    IMapiBuffer* buffer = GetMessageBuffer();
    // Only a stream that brought every byte it announced is a message; the
    // rest of a shorter one would be whatever the buffer held before.
    const bool whole = g_restoreAnnounced == g_restoreAsked && g_restorePosition == g_restoreAsked;
    if (!whole) {
      WriteMailLog(u"%s refused: %I64u of %I64u bytes\n", u"MapiMailMessage::CommitRestore", g_restorePosition,
                   g_restoreAsked);
    }
    MailMessageImpl* restored = whole ? holder->GetMailMsgImpl4RestoreWithMem(this, buffer) : nullptr;
    buffer->ReleaseRef();
    g_restorePosition = 0;
    g_restoreAnnounced = 0;
    g_restoreAsked = 0;
    return restored != nullptr ? kHandleDone : kRestoreNoHolder;
  });
}
