// A worker thread running one routine, with a wait that can time out.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "Platform/Win32/Event.h"
#include "Platform/Win32/WinTypes.h"

class CVqThread {
 public:
  typedef DWORD (*Routine)(void* param);

  CVqThread() = default;
  ~CVqThread();  // waits for a thread still running
  CVqThread(const CVqThread&) = delete;
  CVqThread& operator=(const CVqThread&) = delete;

  // Starts the routine on a new thread. False when a thread was already
  // started and not yet joined, or when the system refused a new thread.
  bool Start(Routine routine, void* param);
  bool Start(std::function<DWORD()> body);

  // Waits up to timeoutMs for the routine to end: WAIT_OBJECT_0 (the thread
  // is then joined), WAIT_TIMEOUT, or WAIT_FAILED when nothing was started.
  DWORD Wait(DWORD timeoutMs);
  void Join() { Wait(INFINITE); }

  bool IsStarted() const { return thread_.joinable(); }
  // The routine's result, valid after a successful Wait.
  DWORD ExitCode() const { return exitCode_; }

 private:
  std::thread thread_;
  std::unique_ptr<CVqEvent> done_;
  DWORD exitCode_ = 0;
};
