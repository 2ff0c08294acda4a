// Texts of the product's language file.
//
// The language file is an ini file found from the host executable's folder:
// <folder>/../res/language.ini, or one level higher,
// <folder>/../../res/language.ini, when the first does not exist. The path is
// settled on the first lookup and kept for the process. Every text has an
// English default, used when the file or the key is missing.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

// Reads section/key into buffer (size in characters, terminator included)
// from file when one is given, else from the language file; a missing key
// gives the default. Returns the number of characters copied, as the
// private-profile read does. When the executable's path cannot be read the
// line "Boot:%S %d failed:%08X\n" is logged (module 85), the default is
// copied and the path is tried again at the next call.
DWORD GetIniString(const char16_t* section, const char16_t* key, const char16_t* defaultText, char16_t* buffer,
                   DWORD size, const char16_t* file);

// GetIniString in section "Exchange" of the language file.
DWORD GetLangString(const char16_t* defaultText, const char16_t* key, char16_t* buffer, DWORD size);

// For texts that are used as formats: the language file's text only when it
// takes the same arguments as the default (VqFormatCompatible), else the
// default, so that no file can make a format read arguments it was not given.
DWORD GetIniFormat(const char16_t* section, const char16_t* key, const char16_t* defaultFormat, char16_t* buffer,
                   DWORD size);

// The language file's path ("" until settled).
std::string GetLanguageFilePath();
// Test interface: forgets the settled path.
void ResetLanguageFilePathForTest();
