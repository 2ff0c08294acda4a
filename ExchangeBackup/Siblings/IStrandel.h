// The Strandel module's cloud storage (0xF6000): IStrandel opens files and
// hands out IStrandelFile objects.
#pragma once

#include "ExchangeBackup/VQObject.h"

// A file of the cloud storage. Its release (position 0) drops the caller's
// reference and answers a code; its positions are fixed as below.
class VQ_INTERFACE IStrandelFile {
 public:
  virtual vq::ErrorCode Release() = 0;                                              // 0
  virtual vq::ErrorCode Reserved1() { return 0; }                                   // 1
  virtual vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read) = 0;          // 2
  virtual vq::ErrorCode Reserved3() { return 0; }                                   // 3
  virtual vq::ErrorCode Write(const void* data, DWORD length, DWORD* written) = 0;  // 4
  // 5: method 0 from the start, 1 from the current position, 2 from the end.
  virtual vq::ErrorCode Seek(LONG offsetLow, LONG offsetHigh, DWORD method, ULONGLONG* newPosition) = 0;
  virtual vq::ErrorCode GetSize(ULONGLONG* size) = 0;  // 6
  virtual vq::ErrorCode Flush() = 0;                   // 7
  virtual vq::ErrorCode Reserved8() { return 0; }      // 8
  virtual vq::ErrorCode Reserved9() { return 0; }      // 9
  virtual vq::ErrorCode SetEnd() = 0;                  // 10

 protected:
  virtual ~IStrandelFile() {}
};

class VQ_INTERFACE IStrandel : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0xF6000;

  // Position 4: opens path in the module's open mode with its two flags and
  // hands out a file object (one reference).
  virtual vq::ErrorCode Open(IStrandelFile** file, const char16_t* path, DWORD mode, DWORD flagA, DWORD flagB) = 0;
};
