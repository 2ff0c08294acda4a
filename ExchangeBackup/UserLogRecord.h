// One line of the task's user log, as handed to the Orlund module.
//
// User-log record, 2320 bytes, little-endian:
//   0    4     line level: 1 information, 3 failure
//   4    4     line kind: 0 begin, 1 end, 2 other
//   8    4     error code of the line, 0 for none
//   12   4     the command code (offset 4 of the command block's header)
//   16   4     task type code: 61 full, 62 incremental, 63 differential
//   20   76    0
//   96   16    task id
//   112  160   task name, 80 characters with terminator
//   272  2048  line text, 1024 characters with terminator
#pragma once

#include <cstddef>
#include <cstdint>

class CUserLogRecord {
 public:
  enum : size_t {
    kLevel = 0,
    kKind = 4,
    kCode = 8,
    kCommandCode = 12,
    kTypeCode = 16,
    kTaskId = 96,
    kTaskName = 112,
    kTaskNameChars = 80,
    kText = 272,
    kTextChars = 1024,
    kSize = 2320,
  };
  enum : uint32_t { kLevelInfo = 1, kLevelFailure = 3 };
  enum : uint32_t { kKindBegin = 0, kKindEnd = 1, kKindOther = 2 };
  enum : uint32_t { kTypeFull = 61, kTypeIncremental = 62, kTypeDifferential = 63 };

  CUserLogRecord() { Zero(); }
  void Zero();

  void SetLevel(uint32_t level);
  void SetKind(uint32_t kind);
  void SetCode(uint32_t code);
  void SetCommandCode(uint32_t code);
  void SetTypeCode(uint32_t code);
  void SetTaskId(const uint8_t id[16]);
  // Copies at most 79 characters and the terminator.
  void SetTaskName(const char16_t* name);
  // False, leaving the text as it was, for 1024 characters or more.
  bool SetText(const char16_t* text);

  const uint8_t* Bytes() const { return bytes_; }
  uint8_t* Bytes() { return bytes_; }

 private:
  uint8_t bytes_[kSize];
};
