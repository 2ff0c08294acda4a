/*
 * Serialises a lab registry value into bytes and then applies the size rules to them. The lookup
 * by name passes its first match to the same copy routine, so types and sizes come out alike on
 * both ways in.
 */
#include "Platform/Admin/RegistryValueCopy.h"

#include <cstring>
#include <string>

#include "Platform/Lab/LabText.h"
#include "Platform/Win32/WideText.h"

LONG VqCopyRegistryValue(const vq::lab::RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  std::string bytes;
  if (value.type == vq::lab::RegistryValue::Type::kDword) {
    if (type) *type = REG_DWORD;
    // Lowest byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value.dword >> (8 * i)) & 0xFF);
  } else {
    if (type) *type = REG_SZ;
    for (char16_t c : value.text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    // The terminator counts in the size: "AB" takes 6 bytes, 41 00 42 00 00 00.
    bytes.append(2, '\0');
  }
  const DWORD size = static_cast<DWORD>(bytes.size());
  // Without cbData the call can only tell the type; a buffer of unknown length is refused.
  if (!cbData) return data ? static_cast<LONG>(ERROR_INVALID_PARAMETER) : static_cast<LONG>(ERROR_SUCCESS);
  if (data && *cbData < size) {
    *cbData = size;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  if (data) std::memcpy(data, bytes.data(), size);
  *cbData = size;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG VqQueryRegistryValue(const std::vector<vq::lab::RegistryValue>& values, LPCWSTR valueName, LPDWORD type,
                          LPBYTE data, LPDWORD cbData) {
  const std::u16string_view name = VqWideView(valueName);
  for (const vq::lab::RegistryValue& value : values) {
    if (vq::lab::EqualsNoCase(value.name, name)) return VqCopyRegistryValue(value, type, data, cbData);
  }
  return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}
