// The operation object that the host drives, interface id 0x86000.
//
// The host's calling order: SetCallBack, AddFilter, Run (the whole task, on
// the host's thread), GetEmailText after it; Cancel and GetProgress may come
// from other threads while Run executes.
#pragma once

#include "ExchangeBackup/VQCallbacks.h"
#include "ExchangeBackup/VQObject.h"

class VQ_INTERFACE IOperate : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x86000;

  virtual vq::ErrorCode SetCallBack(VQHostCallback callback, void* context) = 0;
  // The command block stays the host's; the task reads and updates it in place.
  virtual vq::ErrorCode Run(BYTE* commandBlock, DWORD size) = 0;
  // Copies the 600-byte progress record.
  virtual vq::ErrorCode GetProgress(BYTE* buffer) = 0;
  virtual vq::ErrorCode Cancel(DWORD ignored) = 0;
  virtual vq::ErrorCode AddFilter(const BYTE* filterBlock) = 0;
  virtual vq::ErrorCode Reserved(DWORD, DWORD) { return 0; }
  // The e-mail report text: buffer, in/out size in bytes, out error, format
  // (1 is the only one served).
  virtual DWORD GetEmailText(char16_t* buffer, DWORD* size, vq::ErrorCode* error, DWORD format) { return 0; }
};
