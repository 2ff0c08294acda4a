// The backup object behind the operation object: it carries out the seven
// host operations for one task kind (10, the Exchange mail backup).
//
// For now it checks its arguments and runs no task: Run answers kind 6.
#pragma once

#include "ExchangeBackup/VQCallbacks.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CVQBackup {
 public:
  explicit CVQBackup(DWORD taskKind);
  ~CVQBackup();
  CVQBackup(const CVQBackup&) = delete;
  CVQBackup& operator=(const CVQBackup&) = delete;

  vq::ErrorCode SetCallBack(VQHostCallback callback, void* context);
  vq::ErrorCode Run(BYTE* commandBlock, DWORD size);
  vq::ErrorCode GetProgress(BYTE* buffer);
  vq::ErrorCode Cancel(DWORD ignored);
  vq::ErrorCode AddFilter(const BYTE* filterBlock);
  DWORD GetEmailText(char16_t* buffer, DWORD* size, vq::ErrorCode* error, DWORD format);

 private:
  DWORD taskKind_;
};
