/*
 * Runs a routine on a std::thread that stores its result before setting the event Wait watches, so
 * ExitCode is settled once Wait succeeds. Wait then joins, after which Start can be used again.
 */
#include "Platform/Win32/Thread.h"

#include <system_error>

CVqThread::~CVqThread() { Join(); }

bool CVqThread::Start(Routine routine, void* param) {
  if (!routine) return false;
  return Start([routine, param] { return routine(param); });
}

bool CVqThread::Start(std::function<DWORD()> body) {
  if (thread_.joinable() || !body) return false;
  done_.reset(new CVqEvent(true, false));
  CVqEvent* done = done_.get();
  DWORD* exitCode = &exitCode_;
  try {
    thread_ = std::thread([body, done, exitCode] {
      *exitCode = body();
      done->Set();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

DWORD CVqThread::Wait(DWORD timeoutMs) {
  // Lets Join and the destructor return at once without a thread.
  if (!thread_.joinable()) return WAIT_FAILED;
  if (done_->Wait(timeoutMs) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
  thread_.join();
  return WAIT_OBJECT_0;
}
