/*
 * Sends the tick, time and sleep calls to the clock in gClock, or to a system clock when that is
 * null. The pointer is loaded afresh on each call, so a swap affects the next call, while one
 * already running stays on the old clock.
 */
#include "Platform/Win32/Clock.h"

#include <time.h>

#include <thread>

namespace {

class CSystemClock : public IVqClock {
 public:
  ULONGLONG TickCount64() override {
    timespec ts;
    // The monotonic clock is unaffected when the wall time is set, so intervals stay valid.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounds down to whole milliseconds: 5 s and 250999999 ns give 5250.
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
  }
  void LocalTime(SYSTEMTIME* out) override {
    if (!out) return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    out->wYear = static_cast<WORD>(local.tm_year + 1900);
    out->wMonth = static_cast<WORD>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out->wDay = static_cast<WORD>(local.tm_mday);
    out->wHour = static_cast<WORD>(local.tm_hour);
    out->wMinute = static_cast<WORD>(local.tm_min);
    // A leap second can arrive as 60; it is reported as 59.
    out->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
  }
  void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Never destroyed: a thread still running while the process's statics are
// torn down (a pipe client's receiver, say) may still sleep on it.
CSystemClock& SystemClock() {
  static CSystemClock* const clock = new CSystemClock;
  return *clock;
}

std::atomic<IVqClock*> gClock{nullptr};

}  // namespace

IVqClock* VqSetClock(IVqClock* clock) {
  IVqClock* previous = gClock.exchange(clock);
  return previous;
}

IVqClock& VqClock() {
  IVqClock* c = gClock.load();
  return c ? *c : SystemClock();
}

// Keeps the low 32 bits, which wrap after about 49.7 days. Unsigned subtraction survives one wrap:
// 0x10 - 0xFFFFFFF0 is 0x20.
DWORD GetTickCount() { return static_cast<DWORD>(VqClock().TickCount64()); }
ULONGLONG GetTickCount64() { return VqClock().TickCount64(); }
void GetLocalTime(SYSTEMTIME* out) { VqClock().LocalTime(out); }
void Sleep(DWORD ms) { VqClock().Sleep(ms); }

void CVqManualClock::LocalTime(SYSTEMTIME* out) {
  if (out) *out = time_;
}

void CVqManualClock::SetLocalTime(const SYSTEMTIME& t) { time_ = t; }
