// The Vessok module's file on optical media (0x13001).
#pragma once

#include "ExchangeBackup/VQObject.h"

class VQ_INTERFACE IVqFile : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x13001;

  // Position 4 (called with flags 0).
  virtual vq::ErrorCode Open(const char16_t* path, DWORD flags) = 0;
  // Position 5.
  virtual vq::ErrorCode Close() = 0;
  virtual vq::ErrorCode Reserved6() { return 0; }
  virtual vq::ErrorCode Reserved7() { return 0; }
  virtual vq::ErrorCode Reserved8() { return 0; }
  // Position 9.
  virtual vq::ErrorCode Write(const void* data, DWORD size, DWORD* written) = 0;
};
