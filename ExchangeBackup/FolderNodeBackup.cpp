#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ExchangeBackup/BackupReader.h"
#include "ExchangeBackup/BackupWriter.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/MessageID.h"
#include "ExchangeBackup/NodeBackup.h"
#include "ExchangeBackup/NodeReport.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/ReaderBuffer.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/VQFilterWrapper.h"
#include "Platform/Win32/WideFormat.h"

using vq::ErrorCode;

namespace {

constexpr uint32_t kContentChunk = 0x100000;

// A folder or message record serialised into the reader's record buffer,
// or into a buffer of its own when it needs more room.
class SerialisedRecord {
 public:
  // Tries the shared buffer first. A return of -1 with a size above the buffer's is taken as a
  // request for more room: with a 4096-byte buffer and a size of 6000 coming back, a 6000-byte
  // buffer is made and the save runs once more. Any other nonzero return is a failure.
  template <class Item>
  bool Save(Item* item) {
    CReaderBuffer& buffers = CSingletonT<CReaderBuffer>::Instance();
    data_ = buffers.GetRecordBuffer();
    uint32_t size = static_cast<uint32_t>(buffers.GetRecordBufferSize());
    if (data_ == nullptr) return false;
    void* into = data_;
    int r = item->SaveData(&into, &size);
    if (r == -1 && size > buffers.GetRecordBufferSize()) {
      own_.reset(new (std::nothrow) uint8_t[size]);
      if (!own_) return false;
      data_ = own_.get();
      into = data_;
      r = item->SaveData(&into, &size);
    }
    size_ = size;
    return r == 0;
  }
  const uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }

 private:
  // Points into the shared buffer or into own_, so the data holds only until another record is
  // saved or this object ends.
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  std::unique_ptr<uint8_t[]> own_;
};

// The shared buffer of message content, made at the first message with
// content and kept for the process.
uint8_t* ContentBuffer() {
  // Initialised once only: if the allocation fails here, the null is kept and WriteContent reports
  // kErrOutOfMemory for each message.
  static std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kContentChunk]);
  return buffer.get();
}

}  // namespace

ErrorCode CFolderNodeBackup::Backup(uint32_t parent) {
  const ErrorCode r = BackupFolder(parent);
  if (r != 0) {
    FrameLogError(u"Backup Folder Fail", r);
  } else {
    CSingletonT<CProgressInfoEx>::Instance().ItemDone();
  }
  if (writer_ != nullptr && !IsNoHandle(node_) && vq::ErrorKind(r) != vq::kErrCancelled && (r != 0 || partial_))
    KeepFromBase(node_);
  const ErrorCode closed = writer_ != nullptr ? writer_->CloseStream(&node_, nullptr) : 0;
  return r != 0 ? r : closed;
}

ErrorCode CFolderNodeBackup::BackupFolder(uint32_t parent) {
  if (folder_ == nullptr || Filter() == nullptr || writer_ == nullptr) return WALK_ERROR(vq::kErrGeneral);
  const std::u16string name = FolderName(folder_);
  node_ = writer_->AddChildNode(parent, name.c_str(), kNodeFolder, nullptr);
  if (IsNoHandle(node_)) {
    node_ = 0;
    return WALK_ERROR(vq::kErrGeneral);
  }
  {
    SerialisedRecord record;
    if (!record.Save(folder_)) return WALK_ERROR(kErrRecordNotSerialised);
    const ErrorCode r = writer_->WriteRecord(node_, kStreamRecord, record.Data(), record.Size(), nullptr);
    if (r != 0) return r;
  }

  ErrorCode last = 0;
  int attempted = 0;
  int done = 0;
  CSingletonT<CMessageID>::Instance().BeginFolder();
  const int messages = folder_->GetMailMessageCount();
  // Identities that more than one message of the folder share: whichever
  // order the folder lists them in, each copy gets a name of its own.
  std::vector<uint64_t> identities(messages > 0 ? static_cast<size_t>(messages) : 0, 0);
  std::vector<bool> known(identities.size(), false);
  std::map<uint64_t, int> copies;
  // A folder of one message has no identity to share: its message is opened
  // once, by the loop that writes it, not also to be counted. The count runs
  // from the last message to the first, so that the first, which the writing
  // loop takes next, is still open.
  for (int i = messages - 1; messages > 1 && i >= 0; --i) {
    MapiMailMessage* message = nullptr;
    if (folder_->GetMailMessage(i, &message) != 0 || message == nullptr) continue;
    identities[i] = IdentityOf(message, name.c_str());
    known[i] = true;
    ++copies[identities[i]];
  }
  for (int i = 0; i < messages; ++i) {
    if (Cancelled()) return WALK_ERROR(vq::kErrCancelled);
    ++attempted;
    MapiMailMessage* message = nullptr;
    if (folder_->GetMailMessage(i, &message) != 0 || message == nullptr) {
      last = WALK_ERROR(vq::kErrGeneral);
      partial_ = true;
      CNodeReport::Report(CNodeReport::kMessage, VqFormatString(u"%s\\%d", name.c_str(), i).c_str(), last);
      continue;
    }
    CMSGNodeBackup child(reader_, writer_, message);
    const uint64_t identity = known[i] ? identities[i] : IdentityOf(message, name.c_str());
    const ErrorCode r = child.Backup(node_, name.c_str(), identity, copies[identity] > 1);
    if (r != 0) {
      CNodeReport::Report(CNodeReport::kMessage, MessageSubject(message).c_str(), r);
      last = r;
      partial_ = true;
    } else {
      ++done;
    }
  }
  const int folders = folder_->GetSubFolderCount();
  for (int i = 0; i < folders; ++i) {
    if (Cancelled()) return WALK_ERROR(vq::kErrCancelled);
    ++attempted;
    MapiMailFolder* sub = nullptr;
    if (folder_->GetSubFolderItem(i, &sub) != 0 || sub == nullptr) {
      last = WALK_ERROR(vq::kErrGeneral);
      partial_ = true;
      CNodeReport::Report(CNodeReport::kFolder, VqFormatString(u"%s\\%d", name.c_str(), i).c_str(), last);
      continue;
    }
    CFolderNodeBackup child(reader_, writer_, sub);
    const ErrorCode r = child.Backup(node_);
    if (r != 0) {
      // A cancel below ends this folder too.
      if (vq::ErrorKind(r) == vq::kErrCancelled) return r;
      CNodeReport::Report(CNodeReport::kFolder, FolderName(sub).c_str(), r);
      last = r;
      partial_ = true;
    } else {
      ++done;
    }
  }
  return (attempted > 0 && done == 0) ? last : 0;
}

ErrorCode CMSGNodeBackup::Backup(uint32_t parent, const char16_t* folderName, uint64_t identity, bool shared) {
  const ErrorCode r = BackupMessage(parent, folderName, identity, shared);
  if (writer_ == nullptr) return r;
  if (r != 0) {
    FrameLogError(u"Backup Msg Fail", r);
    // A message without its whole content is left out of the image: kept,
    // it would pass for complete, and the next incremental backup would
    // carry its cut content over instead of reading it again.
    writer_->DiscardNode(&node_);
    return r;
  }
  return writer_->CloseStream(&node_, nullptr);
}

ErrorCode CMSGNodeBackup::BackupMessage(uint32_t parent, const char16_t* folderName, uint64_t identity, bool shared) {
  if (folderName == nullptr) return WALK_ERROR(vq::kErrInvalidArgument);
  if (writer_ == nullptr || message_ == nullptr) return WALK_ERROR(vq::kErrGeneral);
  CMessageID& ids = CSingletonT<CMessageID>::Instance();
  if (!ids.HasBuffer()) return WALK_ERROR(vq::kErrOutOfMemory);

  // A message's own key: the CRC-64 of its entry id (its initial value when
  // the message has none).
  const bool keyed = shared && message_->identity != 0 && message_->identity != vq::kCrc64Init;
  const char16_t* name = keyed ? ids.FormatCopy(identity, message_->identity) : ids.Format(identity, false);
  if (name == nullptr) return WALK_ERROR(vq::kErrOutOfMemory);
  uint32_t duplicate = 0;
  node_ = writer_->AddChildNode(parent, name, kNodeMessage, &duplicate);
  if (IsNoHandle(node_) && duplicate != 0) {
    name = ids.NextDuplicate();
    if (name == nullptr) return WALK_ERROR(vq::kErrOutOfMemory);
    duplicate = 0;
    node_ = writer_->AddChildNode(parent, name, kNodeMessage, &duplicate);
  }
  if (IsNoHandle(node_)) {
    node_ = 0;
    return WALK_ERROR(vq::kErrGeneral);
  }

  uint32_t changed = 0;
  {
    SerialisedRecord record;
    if (!record.Save(message_)) return WALK_ERROR(kErrRecordNotSerialised);
    const ErrorCode r = writer_->WriteRecord(node_, kStreamRecord, record.Data(), record.Size(), &changed);
    if (r != 0) return r;
  }
  if (changed == 0) {
    // The record is the base's: the content is carried over from the base
    // by opening its stream and closing it unwritten.
    uint32_t stream = writer_->OpenStream(node_, kStreamContent);
    if (IsNoHandle(stream)) return WALK_ERROR(kErrContentNotOpened);
    return writer_->CloseStream(&stream, nullptr);
  }
  return WriteContent();
}

// Copies the content in pieces of at most 0x100000 bytes: 0x280000 bytes take two full pieces and
// one of 0x80000. Empty content skips the loop and leaves an opened and closed stream without
// data.
ErrorCode CMSGNodeBackup::WriteContent() {
  uint32_t stream = writer_->OpenStream(node_, kStreamContent);
  if (IsNoHandle(stream)) return WALK_ERROR(kErrContentNotOpened);
  uint8_t* chunk = ContentBuffer();
  IMapiBuffer* content = nullptr;
  ErrorCode r = 0;
  if (chunk == nullptr) {
    r = WALK_ERROR(vq::kErrOutOfMemory);
  } else if (message_->SaveMessage(&content) != 0 || content == nullptr) {
    r = WALK_ERROR(kErrContentNotOpened);
  } else {
    uint64_t size = 0;
    if (content->GetSize(&size) != 0) r = WALK_ERROR(kErrContentNotOpened);
    uint64_t offset = 0;
    while (r == 0 && offset < size) {
      const uint64_t left = size - offset;
      const uint32_t want = left < kContentChunk ? static_cast<uint32_t>(left) : kContentChunk;
      uint32_t got = 0;
      // A short read is fine, as the offset moves on by what was got. Zero bytes before the end
      // would loop forever, and more than was asked for cannot be a valid count.
      if (content->ReadAt(offset, chunk, want, &got) != 0 || got == 0 || got > want) {
        // Content cut short would pass for the whole message.
        r = WALK_ERROR(kErrContentNotOpened);
        break;
      }
      r = writer_->WriteStream(stream, chunk, got);
      offset += got;
    }
  }
  // Reached on success and on failure alike once the stream is open, so the content reference and
  // the stream are both given back; the first error wins over the close's.
  if (content != nullptr) content->ReleaseRef();
  const ErrorCode closed = writer_->CloseStream(&stream, nullptr);
  return r != 0 ? r : closed;
}
