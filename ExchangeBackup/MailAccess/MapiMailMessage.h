// The handle of a message that the backup task walks: the message record's
// fields (filled by the message object that embeds the handle) and
// forwarders to that object, including the .msg export into the
// process-wide message buffer and the restore stream.
#pragma once

#include "Platform/Win32/Clock.h"

#include <cstdint>
#include <string>
#include <vector>

class MailMessageImpl;
class IMapiBuffer;

class MapiMailMessage {
 public:
  MapiMailMessage() = default;
  // Releases the object's open message first.
  ~MapiMailMessage();
  MapiMailMessage(const MapiMailMessage&) = delete;
  MapiMailMessage& operator=(const MapiMailMessage&) = delete;

  // What the handle's own answers are.
  enum HandleResult {
    kHandleDone = 0,
    kNoMessageObject = -1,
    kNotRestored = -1,
    kWriteTooLong = -1,     // WriteMsg: a count an int cannot answer
    kRestoreNoHolder = -2,  // CommitRestore: also not restored
  };

  // The message record; -1 without an object, and -1 with the needed size
  // in *size when the buffer is too small.
  int SaveData(void** buffer, uint32_t* size);
  // Hands out the process-wide message buffer (emptied) and has the object
  // fill it with the message's .msg content. -1 without an object (the
  // buffer is then not touched).
  int SaveMessage(IMapiBuffer** buffer);

  // Offered for restore and export.
  int ReleaseRef();
  int SetImpl(MailMessageImpl* impl);
  int LoadData(const void* record, uint32_t size);
  int ExportToPathBuffer(char16_t* path, uint32_t capacity);
  int ExportToFile(const char16_t* path);
  // 0 restored, -1 not restored, -2 no holder.
  int RestoreFromFile(const char16_t* path);
  int RestoreFromData(const void* bytes, uint32_t length);
  int RestoreFromBuffer(IMapiBuffer* buffer);
  int StartRestore(uint64_t size);
  // The bytes written, 0 when they would pass the announced size, -1 for a
  // length whose count an int cannot answer (above 2 GiB - 1).
  int WriteMsg(const void* bytes, uint32_t length);
  // 0 restored; -2 no holder, not restored, or refused because the stream
  // brought fewer bytes than StartRestore announced.
  int CommitRestore();
  bool CanRestoreFromBuffer();

  MailMessageImpl* Impl() const { return impl_; }

  SYSTEMTIME deliveryTime{};
  SYSTEMTIME submitTime{};
  uint32_t attachmentCount = 0;
  uint32_t size = 0;
  std::u16string from;
  std::u16string to;
  std::u16string cc;
  std::u16string subject;
  std::u16string body;
  std::vector<std::u16string> attachmentNames;
  std::u16string path;
  uint64_t identity = 0;
  std::u16string messageClass;

 private:
  MailMessageImpl* impl_ = nullptr;
};
