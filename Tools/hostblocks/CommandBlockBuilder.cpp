#include "Tools/hostblocks/CommandBlockBuilder.h"

#include <cstring>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/LeBytes.h"

CCommandBlockBuilder::CCommandBlockBuilder(size_t bodySize)
    : bytes_(CommandHeader::kSize + (bodySize < CommandBodyField::kMinSize ? CommandBodyField::kMinSize : bodySize)) {
  std::memcpy(bytes_.data(), "CMBK", 4);
  SetHeaderLength(CommandHeader::kSize);
  SetTotalLength(static_cast<uint32_t>(bytes_.size()));
}

void CCommandBlockBuilder::SetCommandCode(uint32_t code) {
  vq::StoreU32(bytes_.data(), CommandHeader::kCommandCode, code);
}
void CCommandBlockBuilder::SetHeaderLength(uint32_t length) {
  vq::StoreU32(bytes_.data(), CommandHeader::kHeaderLength, length);
}
void CCommandBlockBuilder::SetTotalLength(uint32_t length) {
  vq::StoreU32(bytes_.data(), CommandHeader::kTotalLength, length);
}
void CCommandBlockBuilder::SetTaskId(const uint8_t id[16]) { std::memcpy(Body() + CommandBodyField::kTaskId, id, 16); }

// The size chars counts UTF-16 units including the terminator: a field of 10 takes at most 9
// characters. Longer text is refused before anything is written, never cut short.
bool CCommandBlockBuilder::SetText(size_t bodyOffset, size_t chars, const std::u16string& text) {
  if (text.size() + 1 > chars) return false;
  return vq::WriteFieldText(Body(), bodyOffset, chars, text.c_str());
}

bool CCommandBlockBuilder::SetTaskName(const std::u16string& name) {
  return SetText(CommandBodyField::kTaskName, CommandBodyField::kTaskNameChars, name);
}
bool CCommandBlockBuilder::SetAltTaskName(const std::u16string& name) {
  return SetText(CommandBodyField::kAltTaskName, CommandBodyField::kTaskNameChars, name);
}
void CCommandBlockBuilder::SetTaskOrigin(uint32_t origin) {
  vq::StoreU32(Body(), CommandBodyField::kTaskOrigin, origin);
}
bool CCommandBlockBuilder::SetEmail(const std::u16string& setting) {
  return SetText(CommandBodyField::kEmailSetting, CommandBodyField::kEmailSettingChars, setting);
}
bool CCommandBlockBuilder::SetImagePath(const std::u16string& path) {
  return SetText(CommandBodyField::kImagePath, CommandBodyField::kImagePathChars, path);
}
bool CCommandBlockBuilder::SetCopyDestination(const std::u16string& destination) {
  return SetText(CommandBodyField::kCopySettings, CommandBodyField::kCopyDestinationChars, destination);
}
void CCommandBlockBuilder::SetMediaType(uint8_t type) { Body()[CommandBodyField::kMediaType] = type; }
void CCommandBlockBuilder::SetBackupType(uint8_t type) { Body()[CommandBodyField::kBackupType] = type; }
void CCommandBlockBuilder::SetCompression(uint8_t level) { Body()[CommandBodyField::kCompression] = level; }
void CCommandBlockBuilder::SetEncryption(uint8_t model) { Body()[CommandBodyField::kEncryption] = model; }
void CCommandBlockBuilder::SetUnattended(bool on) { Body()[CommandBodyField::kUnattended] = on ? 1 : 0; }
void CCommandBlockBuilder::SetCheckImage(bool on) { Body()[CommandBodyField::kCheckImage] = on ? 1 : 0; }
bool CCommandBlockBuilder::SetConnection1(const std::u16string& text) {
  return SetText(CommandBodyField::kConnection1, CommandBodyField::kConnection1Chars, text);
}
bool CCommandBlockBuilder::SetConnection2(const std::u16string& text) {
  return SetText(CommandBodyField::kConnection2, CommandBodyField::kConnection2Chars, text);
}
void CCommandBlockBuilder::SetMaxFileSizeMb(uint32_t megabytes) {
  vq::StoreU32(Body(), CommandBodyField::kMaxFileSizeMb, megabytes);
}
void CCommandBlockBuilder::SetMaxSpeedKb(uint32_t kilobytes) {
  vq::StoreU32(Body(), CommandBodyField::kMaxSpeedKb, kilobytes);
}
bool CCommandBlockBuilder::SetPassword(const std::u16string& password) {
  return SetText(CommandBodyField::kPassword, CommandBodyField::kPasswordChars, password);
}
void CCommandBlockBuilder::ErasePassword() { ErasePasswords(bytes_.data(), bytes_.size()); }

void CCommandBlockBuilder::ErasePasswords(uint8_t* block, size_t size) {
  struct Field {
    size_t offset, bytes;
  } fields[] = {{CommandBodyField::kPassword, 2 * CommandBodyField::kPasswordChars},
                {CommandBodyField::kConnection2, 2 * CommandBodyField::kConnection2Chars}};
  for (const Field& f : fields) {
    size_t start = CommandHeader::kSize + f.offset;
    if (start + f.bytes > size) continue;
    volatile uint8_t* p = block + start;
    for (size_t i = 0; i < f.bytes; ++i) p[i] = 0;
  }
}
