// Texts of the language file with their built-in English defaults.
#pragma once

#include <string>

// The text of key in section, or the default when the file or key is
// missing.
std::u16string LangText(const char16_t* section, const char16_t* key, const char16_t* defaultText);
// The text of key used as a format, filled with the arguments; a text that
// does not take the same arguments as its default is not used (the default
// is, so a language file can never misuse the arguments).
std::u16string LangFormat(const char16_t* section, const char16_t* key, const char16_t* defaultFormat, ...);
