// The readable description of an error code for the e-mail report: the
// error-message text of the code (ErrorText.h) in UTF-16.
#pragma once

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CErrorDescriptionMaker {
 public:
  // Writes the description into buffer (size in characters, at most 512 of
  // the text). Null buffer or size 0: kind 9. Without a usable executable
  // path, or without the error-message file, the description is empty.
  vq::ErrorCode Describe(char16_t* buffer, DWORD size, vq::ErrorCode code) const;
};
