// The Tessam module's diagnostic log: ILog (0x6000) records one line per
// call; ILogEx (0x6001) hears of a task that ended in failure.
//
// Virtual-table positions count from 0 (Release); positions the plug-in
// never calls are held by reserved operations.
#pragma once

#include "ExchangeBackup/VQObject.h"

// Log levels.
enum : int { kVqLogError = 0, kVqLogInfo = 1 };

class VQ_INTERFACE ILog : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x6000;

  virtual vq::ErrorCode Reserved4() { return 0; }
  virtual vq::ErrorCode Reserved5() { return 0; }
  // Position 6: one line of the diagnostic log; the format is a wide
  // printf-style format (the product's conventions, Platform/Win32/WideFormat.h).
  virtual vq::ErrorCode Log(int level, int moduleId, const char16_t* format, ...) = 0;
};

class VQ_INTERFACE ILogEx : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x6001;

  virtual vq::ErrorCode Reserved4() { return 0; }
  // Position 5: called once after a task whose result was a failure.
  virtual vq::ErrorCode OnTaskFailed() = 0;
};
