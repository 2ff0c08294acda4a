// The Orlund module's user log (0x2C000): the task's permanent record, one
// line per 2320-byte user-log record.
#pragma once

#include "ExchangeBackup/VQObject.h"

// Size of a user-log record.
enum : DWORD { kUserLogRecordSize = 2320 };

class VQ_INTERFACE IOrlund : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x2C000;

  virtual vq::ErrorCode Reserved4() { return 0; }
  // Position 5: opens the log (called with 1); 0 means opened.
  virtual vq::ErrorCode Open(DWORD mode) = 0;
  // Position 6.
  virtual vq::ErrorCode Close() = 0;
  virtual vq::ErrorCode Reserved7() { return 0; }
  virtual vq::ErrorCode Reserved8() { return 0; }
  virtual vq::ErrorCode Reserved9() { return 0; }
  virtual vq::ErrorCode Reserved10() { return 0; }
  // Position 11: writes one record of kUserLogRecordSize bytes.
  virtual vq::ErrorCode Write(const BYTE* record) = 0;
};
