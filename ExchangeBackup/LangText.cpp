#include "ExchangeBackup/LangText.h"

#include <cstdarg>

#include "Platform/Win32/WideFormat.h"

std::u16string LangText(const char16_t* section, const char16_t* key, const char16_t* defaultText) {
  (void)section;
  (void)key;
  return defaultText != nullptr ? std::u16string(defaultText) : std::u16string();
}

std::u16string LangFormat(const char16_t* section, const char16_t* key, const char16_t* defaultFormat, ...) {
  std::u16string format = LangText(section, key, defaultFormat);
  if (!VqFormatCompatible(format.c_str(), defaultFormat)) format = defaultFormat;
  va_list args;
  va_start(args, defaultFormat);
  std::u16string text = VqFormatStringV(format.c_str(), args);
  va_end(args);
  return text;
}
