// Builds a command block as the host hands it to Run: a 184-byte header
// ("CMBK", command code, header length 184, total length) and a zeroed body
// whose fields are set one by one. The layout is the one the plug-in reads
// (ExchangeBackup/CommandBlock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CCommandBlockBuilder {
 public:
  // A block of the header and a body of bodySize bytes (at least the
  // 11,901 bytes of the fields in use).
  explicit CCommandBlockBuilder(size_t bodySize = 11901);

  void SetCommandCode(uint32_t code);
  void SetHeaderLength(uint32_t length);
  void SetTotalLength(uint32_t length);
  void SetTaskId(const uint8_t id[16]);

  // Text setters return false, leaving the field as it was, when the text
  // and its terminator do not fit the field.
  bool SetTaskName(const std::u16string& name);
  bool SetAltTaskName(const std::u16string& name);
  void SetTaskOrigin(uint32_t origin);
  bool SetEmail(const std::u16string& setting);
  bool SetImagePath(const std::u16string& path);
  bool SetCopyDestination(const std::u16string& destination);
  void SetMediaType(uint8_t type);
  void SetBackupType(uint8_t type);
  void SetCompression(uint8_t level);
  void SetEncryption(uint8_t model);
  void SetUnattended(bool on);
  void SetCheckImage(bool on);
  bool SetConnection1(const std::u16string& text);
  bool SetConnection2(const std::u16string& text);
  void SetMaxFileSizeMb(uint32_t megabytes);
  void SetMaxSpeedKb(uint32_t kilobytes);
  bool SetPassword(const std::u16string& password);
  // Overwrites the password field with zeros.
  void ErasePassword();

  uint8_t* Data() { return bytes_.data(); }
  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  uint8_t* Body() { return bytes_.data() + 184; }

 private:
  bool SetText(size_t bodyOffset, size_t chars, const std::u16string& text);
  std::vector<uint8_t> bytes_;
};
