#include "ExchangeBackup/CommandBlock.h"

#include "ExchangeBackup/LeBytes.h"

using vq::FieldTextLength;
using vq::LoadU16;
using vq::LoadU32;
using vq::LoadU8;
using vq::StoreU8;
using vq::WriteFieldText;

uint8_t* GetCommandBody(void* block) {
  if (block == nullptr) return nullptr;
  uint32_t header = LoadU32(block, CommandHeader::kHeaderLength);
  uint32_t total = LoadU32(block, CommandHeader::kTotalLength);
  // Lengths of 184 and 184 mean there is no body; 184 and 12085 give a body. It starts at the
  // fixed offset 184, not at the value of the header-length field.
  if (header >= total) return nullptr;
  return static_cast<uint8_t*>(block) + CommandHeader::kSize;
}

const uint8_t* GetCommandBody(const void* block) { return GetCommandBody(const_cast<void*>(block)); }

vq::ErrorCode CheckCommandBlock(const void* block, size_t size) {
  if (block == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  if (size < CommandHeader::kSize + CommandBodyField::kMinSize)
    return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  uint32_t header = LoadU32(block, CommandHeader::kHeaderLength);
  uint32_t total = LoadU32(block, CommandHeader::kTotalLength);
  if (total != size || header > total) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  const uint8_t* body = static_cast<const uint8_t*>(block) + CommandHeader::kSize;
  size_t pathLength = FieldTextLength(body, CommandBodyField::kImagePath, CommandBodyField::kImagePathChars);
  if (pathLength + 1 > CommandBodyField::kImagePathLimit) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  return 0;
}

uint32_t CCommandHeader::CommandCode() const { return LoadU32(block_, CommandHeader::kCommandCode); }
uint32_t CCommandHeader::HeaderLength() const { return LoadU32(block_, CommandHeader::kHeaderLength); }
uint32_t CCommandHeader::TotalLength() const { return LoadU32(block_, CommandHeader::kTotalLength); }

std::u16string CCommandBody::Text(size_t offset, size_t chars) const { return vq::LoadFieldText(body_, offset, chars); }

void CCommandBody::TaskId(uint32_t out[4]) const {
  // Reads the 16 bytes as words at offsets 0, 4, 8 and 12.
  for (size_t i = 0; i < 4; ++i) out[i] = LoadU32(body_, CommandBodyField::kTaskId + 4 * i);
}

std::u16string CCommandBody::TaskName() const {
  return Text(CommandBodyField::kTaskName, CommandBodyField::kTaskNameChars);
}
std::u16string CCommandBody::AltTaskName() const {
  return Text(CommandBodyField::kAltTaskName, CommandBodyField::kTaskNameChars);
}
uint32_t CCommandBody::TaskOrigin() const { return LoadU32(body_, CommandBodyField::kTaskOrigin); }
std::u16string CCommandBody::EmailSetting() const {
  // The bound is the distance to the image path: (5720 - 4084) / 2 = 818 characters.
  return Text(CommandBodyField::kEmailSetting, CommandBodyField::kEmailSettingChars);
}
std::u16string CCommandBody::ImagePath() const {
  return Text(CommandBodyField::kImagePath, CommandBodyField::kImagePathChars);
}
std::u16string CCommandBody::CopyDestination() const {
  // The destination is the text at the start of the copy settings, so its bound is that whole
  // block: 1140 / 2 = 570 characters.
  return Text(CommandBodyField::kCopySettings, CommandBodyField::kCopyDestinationChars);
}
uint8_t CCommandBody::MediaType() const { return LoadU8(body_, CommandBodyField::kMediaType); }
uint8_t CCommandBody::BackupType() const { return LoadU8(body_, CommandBodyField::kBackupType); }
uint8_t CCommandBody::Compression() const { return LoadU8(body_, CommandBodyField::kCompression); }
uint8_t CCommandBody::Encryption() const { return LoadU8(body_, CommandBodyField::kEncryption); }
uint8_t CCommandBody::Unattended() const { return LoadU8(body_, CommandBodyField::kUnattended); }
uint8_t CCommandBody::CheckImage() const { return LoadU8(body_, CommandBodyField::kCheckImage); }
std::u16string CCommandBody::Connection1() const {
  return Text(CommandBodyField::kConnection1, CommandBodyField::kConnection1Chars);
}
std::u16string CCommandBody::Connection2() const {
  // The 529 bytes up to the next field give 264 whole characters; the odd byte is left out.
  return Text(CommandBodyField::kConnection2, CommandBodyField::kConnection2Chars);
}
uint32_t CCommandBody::MaxFileSizeMb() const { return LoadU32(body_, CommandBodyField::kMaxFileSizeMb); }
uint32_t CCommandBody::MaxSpeedKb() const { return LoadU32(body_, CommandBodyField::kMaxSpeedKb); }
std::u16string CCommandBody::Password() const {
  return Text(CommandBodyField::kPassword, CommandBodyField::kPasswordChars);
}
std::u16string CCommandBody::ImageParamText() const {
  return Text(CommandBodyField::kImageParamText, CommandBodyField::kImageParamTextChars);
}

std::u16string CCommandBody::LogTaskName() const {
  std::u16string alt = AltTaskName();
  return alt.empty() ? TaskName() : alt;
}

bool CCommandBody::SetImagePath(const char16_t* path) {
  // The bound is the field's 272 characters, not the 260 that CheckCommandBlock applies to the
  // host's path.
  return WriteFieldText(body_, CommandBodyField::kImagePath, CommandBodyField::kImagePathChars, path);
}

void CCommandBody::ClearImagePath() {
  WriteFieldText(body_, CommandBodyField::kImagePath, CommandBodyField::kImagePathChars, u"");
}

void CCommandBody::SetBackupType(uint8_t type) { StoreU8(body_, CommandBodyField::kBackupType, type); }
