// The host's command block: the argument of Run, holding every setting of a
// task.
//
// Layout (little-endian, texts UTF-16 with a terminating 0):
//   header, 184 bytes
//     0   4  magic "CMBK" (not tested)
//     4   4  command code (0xB005C: a mirror-check task)
//     8   4  header length (184 in practice; also the number of header bytes
//            copied into each host message)
//     12  4  total length of the block, header and body
//     ..     the other header bytes are the host's and pass through unchanged
//   body, from offset 184, present only when header length < total length;
//   the fields below are the ones the plug-in uses (offsets from the body):
//     0     16    task id (GUID, passed on as four 32-bit words)
//     16    160   task name, 80 characters
//     176   160   alternative task name, 80 characters
//     356   4     task origin: 14 single task, 15/16/17 full/incr./diff. plan
//     4084  ..    e-mail setting, a text (bounded here by the next field)
//     5720  544   image path, 272 characters (rewritten by the mode adjustment)
//     6264  584   further backup-copy settings, passed through
//     7976  1140  backup-copy settings, beginning with the destination text
//     9116  1     media type (32 and 64 are special)
//     9117  1     backup type: 0 full, 1 incremental, 2 differential
//     9118  1     compression level: 0 none, 1-3 normal, 4-6 medium, 7+ high
//     9119  1     encryption model
//     9120  1     unattended
//     9121  1     check the image after the backup
//     9124  64    first connection text, 32 characters
//     9188  ..    second connection text (bounded here by the next field)
//     9717  4     maximum size of one image file, MB
//     9721  4     maximum write speed, KB
//     9725  128   image password, 64 characters; empty: no encryption
//     9853  2048  text of 1024 characters handed to the image parameters
//   so a body is at least 11,901 bytes.
//
// The plug-in keeps only a pointer to the host's block and reads and writes
// it in place for the whole task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ExchangeBackup/VQError.h"

struct CommandHeader {
  enum : size_t {
    kMagic = 0,
    kCommandCode = 4,
    kHeaderLength = 8,
    kTotalLength = 12,
    kSize = 184,
  };
  static constexpr uint32_t kMirrorCheckCode = 0xB005C;
};

struct CommandBodyField {
  enum : size_t {
    kTaskId = 0,
    kTaskName = 16,
    kAltTaskName = 176,
    kTaskOrigin = 356,
    kEmailSetting = 4084,
    kImagePath = 5720,
    kCopyExtraSettings = 6264,
    kCopySettings = 7976,
    kMediaType = 9116,
    kBackupType = 9117,
    kCompression = 9118,
    kEncryption = 9119,
    kUnattended = 9120,
    kCheckImage = 9121,
    kConnection1 = 9124,
    kConnection2 = 9188,
    kMaxFileSizeMb = 9717,
    kMaxSpeedKb = 9721,
    kPassword = 9725,
    kImageParamText = 9853,
    kMinSize = 11901,
  };
  // Field sizes in characters.
  enum : size_t {
    kTaskNameChars = 80,
    kEmailSettingChars = (kImagePath - kEmailSetting) / 2,
    kImagePathChars = 272,
    kCopyExtraSettingsBytes = 584,
    kCopySettingsBytes = 1140,
    kCopyDestinationChars = kCopySettingsBytes / 2,
    kConnection1Chars = 32,
    kConnection2Chars = (kMaxFileSizeMb - kConnection2) / 2,
    kPasswordChars = 64,
    kImageParamTextChars = 1024,
  };
  // The image path is copied into fields of 260 characters further on.
  enum : size_t { kImagePathLimit = 260 };
};

// The body of a command block, or null for a null block or a block without
// a body.
uint8_t* GetCommandBody(void* block);
const uint8_t* GetCommandBody(const void* block);

// Refuses, with kind 0x245 and before any other field is read, a block that
// is shorter than its header and the body fields in use, whose total-length
// field differs from the size the host passed, whose header length exceeds
// its total length, or whose image path does not fit the 260-character
// fields it is copied into.
vq::ErrorCode CheckCommandBlock(const void* block, size_t size);

// Reads the header fields of a command block.
class CCommandHeader {
 public:
  explicit CCommandHeader(const void* block) : block_(static_cast<const uint8_t*>(block)) {}
  uint32_t CommandCode() const;
  uint32_t HeaderLength() const;
  uint32_t TotalLength() const;
  bool IsMirrorCheck() const { return CommandCode() == CommandHeader::kMirrorCheckCode; }

 private:
  const uint8_t* block_;
};

// Typed access to the fields of a command body. Every text is bounded by its
// field, whatever the host put there.
class CCommandBody {
 public:
  explicit CCommandBody(uint8_t* body) : body_(body) {}

  void TaskId(uint32_t out[4]) const;
  const uint8_t* TaskIdBytes() const { return body_ + CommandBodyField::kTaskId; }
  std::u16string TaskName() const;
  std::u16string AltTaskName() const;
  uint32_t TaskOrigin() const;
  std::u16string EmailSetting() const;
  std::u16string ImagePath() const;
  std::u16string CopyDestination() const;
  const uint8_t* CopySettings() const { return body_ + CommandBodyField::kCopySettings; }
  const uint8_t* CopyExtraSettings() const { return body_ + CommandBodyField::kCopyExtraSettings; }
  uint8_t MediaType() const;
  uint8_t BackupType() const;
  uint8_t Compression() const;
  uint8_t Encryption() const;
  uint8_t Unattended() const;
  uint8_t CheckImage() const;
  std::u16string Connection1() const;
  std::u16string Connection2() const;
  uint32_t MaxFileSizeMb() const;
  uint32_t MaxSpeedKb() const;
  std::u16string Password() const;
  std::u16string ImageParamText() const;

  // The name the user log and the image parameters use: the alternative
  // name when it is not empty, else the task name.
  std::u16string LogTaskName() const;

  // Rewrites the image path (at most 271 characters; the rest of the field
  // is zeroed). Returns false and leaves the field as it was when the text
  // does not fit.
  bool SetImagePath(const char16_t* path);
  void ClearImagePath();
  void SetBackupType(uint8_t type);

  uint8_t* Raw() const { return body_; }

 private:
  std::u16string Text(size_t offset, size_t chars) const;
  uint8_t* body_;
};
