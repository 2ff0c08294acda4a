#include "Platform/Win32/Event.h"

#include <chrono>

void CVqEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  if (manual_)
    cond_.notify_all();
  else
    cond_.notify_one();
}

void CVqEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool CVqEvent::IsSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

DWORD CVqEvent::Wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Rechecked on every wake-up, so a spurious one does not pass.
  auto ready = [this] { return set_; };
  if (timeoutMs == INFINITE) {
    cond_.wait(lock, ready);
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return WAIT_TIMEOUT;
  }
  // Cleared under the same lock, so no second waiter sees this signal.
  if (!manual_) set_ = false;
  return WAIT_OBJECT_0;
}
