// The clock of the process: tick count, local time and sleeping go through
// one replaceable clock object, so that tests can run time-dependent code
// without waiting.
#pragma once

#include <atomic>

#include "Platform/Win32/WinTypes.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

class IVqClock {
 public:
  virtual ~IVqClock() = default;
  // Milliseconds since an arbitrary start (wraps at 32 bits).
  virtual ULONGLONG TickCount64() = 0;
  virtual void LocalTime(SYSTEMTIME* out) = 0;
  virtual void Sleep(DWORD ms) = 0;
};

// Installs a clock (null restores the system clock); returns the previous
// one. The clock must outlive its use.
IVqClock* VqSetClock(IVqClock* clock);
IVqClock& VqClock();

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetLocalTime(SYSTEMTIME* out);
void Sleep(DWORD ms);

// A clock for tests: time stands still until advanced; Sleep advances it.
class CVqManualClock : public IVqClock {
 public:
  ULONGLONG TickCount64() override { return tick_.load(); }
  void LocalTime(SYSTEMTIME* out) override;
  void Sleep(DWORD ms) override { Advance(ms); }

  void Advance(ULONGLONG ms) { tick_ += ms; }
  void SetTick(ULONGLONG ms) { tick_ = ms; }
  void SetLocalTime(const SYSTEMTIME& t);

 private:
  std::atomic<ULONGLONG> tick_{0};
  SYSTEMTIME time_{2024, 1, 1, 1, 12, 0, 0, 0};
};

// Scoped installation of a test clock.
class CVqClockOverride {
 public:
  explicit CVqClockOverride(IVqClock* clock) : previous_(VqSetClock(clock)) {}
  ~CVqClockOverride() { VqSetClock(previous_); }
  CVqClockOverride(const CVqClockOverride&) = delete;
  CVqClockOverride& operator=(const CVqClockOverride&) = delete;

 private:
  IVqClock* previous_;
};
