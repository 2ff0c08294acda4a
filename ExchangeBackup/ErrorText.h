// Readable texts for error codes, from the error-message file VQEMLib.ini.
//
// The file has a section "LANGUAGE" whose key "CURRENT" names the section
// of texts (default "DEFAULT"), a section "CODE" mapping codes in lower-case
// hexadecimal to message keys (text after a key's last '%' is ignored), and
// one section of texts per language. A code is looked up by its kind (low 12
// bits), except codes whose upper 16 bits are 0xF000 or 0xF001 (the whole
// code) and 0xFF00 or 0xFF01 (the key "ff00"); a code without entry gets the
// message key "%BP_ERR_UNKNOWN%".
//
// The file is held in one process-wide document, built when the library is
// loaded and read again at every lookup; it is used from the task's thread
// only.
#pragma once

#include <string>

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

// <host executable's folder, cut before "/x64">/../res/VQEMLib.ini
std::string GetErrorTextFilePath();
// Loads the file (its default path when path is null) into the document;
// returns whether it was read.
bool LoadErrorTextFile(const char* path);
// The text of the code; false when the file cannot be read or out is null.
bool GetErrorTextA(vq::ErrorCode code, std::string* out);
// As GetErrorTextA, also writing the text as a diagnostic line (module 66),
// then copying at most size - 1 bytes and a terminator into out.
bool ReportErrorTextA(vq::ErrorCode code, size_t size, char* out);
// The wide twins (UTF-16).
bool GetErrorTextW(vq::ErrorCode code, std::u16string* out);
bool ReportErrorTextW(vq::ErrorCode code, size_t size, char16_t* out);
// The message key of a code's lookup, as its hexadecimal text ("5", "ff00",
// "f0010005").
std::string ErrorTextKey(vq::ErrorCode code);
