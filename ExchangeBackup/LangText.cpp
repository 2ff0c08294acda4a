/*
 * Fetches texts of the language file into a fixed stack buffer and returns them as strings, with
 * LangFormat also filling in its arguments.
 */
#include "ExchangeBackup/LangText.h"

#include <cstdarg>

#include "Platform/Win32/WideFormat.h"
#include "Utility/mod.IniFile/IniFile.h"

namespace {
// Texts are looked up into buffers of 1024 characters.
const DWORD kTextChars = 1024;
}  // namespace

std::u16string LangText(const char16_t* section, const char16_t* key, const char16_t* defaultText) {
  char16_t buffer[kTextChars];
  buffer[0] = 0;
  // A null default counts as an empty text.
  GetIniString(section, key, defaultText != nullptr ? defaultText : u"", buffer, kTextChars, nullptr);
  return buffer;
}

std::u16string LangFormat(const char16_t* section, const char16_t* key, const char16_t* defaultFormat, ...) {
  char16_t format[kTextChars];
  format[0] = 0;
  // The format must be settled first, since it decides how the argument list is read.
  GetIniFormat(section, key, defaultFormat, format, kTextChars);
  va_list args;
  va_start(args, defaultFormat);
  std::u16string text = VqFormatStringV(format, args);
  va_end(args);
  return text;
}
