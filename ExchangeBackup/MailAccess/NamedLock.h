// The mail layer's lock: a re-entrant critical section taken through a
// scoped guard that names its caller (the name, wide or narrow, is accepted
// and not kept).
#pragma once

#include "Platform/Win32/CriticalSection.h"

class NamedLock {
 public:
  NamedLock() = default;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  enum LockResult { kLockDone = 0, kLockRaised = -1 };

  // kLockRaised when entering raised.
  int Lock(const char16_t* caller);
  int Lock(const char* caller);
  // kLockRaised when leaving raised.
  int Unlock();

 private:
  CVqCriticalSection section_;
};

// Holds a lock (or nothing, for null) until it is destroyed or released;
// the lock is left at most once.
class NamedLockGuard {
 public:
  NamedLockGuard(NamedLock* lock, const char16_t* caller);
  NamedLockGuard(NamedLock* lock, const char* caller);
  ~NamedLockGuard() { Release(); }
  NamedLockGuard(const NamedLockGuard&) = delete;
  NamedLockGuard& operator=(const NamedLockGuard&) = delete;

  void Release();

 private:
  NamedLock* lock_;
};
