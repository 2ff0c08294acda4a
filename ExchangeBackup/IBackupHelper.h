// The half of a backup task that talks about the task: checks and adopts the
// command block, derives the option flags, opens and closes the progress
// record, sends the first and last step texts and feeds the e-mail report.
#pragma once

#include <cstddef>

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class IBackupHelper {
 public:
  virtual ~IBackupHelper() = default;
  virtual vq::ErrorCode CheckParameters(void* block, size_t size) = 0;
  virtual vq::ErrorCode Configure(void* block) = 0;
  virtual vq::ErrorCode StartProgress() = 0;
  virtual vq::ErrorCode EndProgress(vq::ErrorCode result) = 0;
  virtual vq::ErrorCode StepBegin() = 0;
  virtual vq::ErrorCode StepEnd(vq::ErrorCode result) = 0;
  virtual vq::ErrorCode EmailStartTime() = 0;
  virtual vq::ErrorCode EmailBody(vq::ErrorCode result) = 0;
  // 1 when a text exists, else 0; the size is in bytes, in and out.
  virtual DWORD GetEmailText(char16_t* buffer, DWORD* size, vq::ErrorCode* error) = 0;
};
