// Reading of private-profile (ini) files, as the system calls of the same
// names do it.
//
// Format: "[section]" lines open sections; "key=value" lines give values;
// lines beginning with ';' are comments. Section and key names match without
// regard to ASCII case; the first match wins. Names and values are trimmed
// of spaces and tabs; a value wholly enclosed in a pair of matching quotes
// loses them. The file is UTF-8 (an optional byte-order mark is skipped) or
// UTF-16LE with its byte-order mark. The file is read at every call.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

// Copies the value, or the default (null reads as empty, trailing spaces
// dropped) when the file, the section or the key is missing, into buffer
// (size in characters, terminator included). Returns the number of
// characters copied without terminator; a value that does not fit is cut to
// size - 1 characters and size - 1 is returned. A null section or key
// (the system's enumeration forms) yields an empty text and 0.
DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* buffer, DWORD size, const char16_t* file);
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer, DWORD size,
                               const char* file);
// The value read as a decimal integer (leading sign and digits; other text
// ends the number); the default when the key is missing.
UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, INT defaultValue, const char16_t* file);

// The lookup itself: true and the value when file, section and key exist.
bool VqReadProfileValue(const std::string& file, std::u16string_view section, std::u16string_view key,
                        std::u16string* value);
