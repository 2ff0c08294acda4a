// An event object: manual reset (stays signalled until Reset) or automatic
// reset (one waiter passes per Set and the event is cleared again).
#pragma once

#include <condition_variable>
#include <mutex>

#include "Platform/Win32/WinTypes.h"

class CVqEvent {
 public:
  CVqEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}
  CVqEvent(const CVqEvent&) = delete;
  CVqEvent& operator=(const CVqEvent&) = delete;

  void Set();
  void Reset();
  // Waits up to timeoutMs (INFINITE for no limit). Returns WAIT_OBJECT_0 when
  // the event was signalled, WAIT_TIMEOUT otherwise.
  DWORD Wait(DWORD timeoutMs);
  bool IsSet();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  const bool manual_;
  bool set_;
};
