// A critical section and its scoped guard. The section is re-entrant: the
// thread that holds it may enter it again.
#pragma once

#include "Platform/Win32/CriticalSection.h"

class CSyncLock {
 public:
  CSyncLock() = default;
  CSyncLock(const CSyncLock&) = delete;
  CSyncLock& operator=(const CSyncLock&) = delete;

  void Enter() { section_.Enter(); }
  void Leave() { section_.Leave(); }

 private:
  CVqCriticalSection section_;
};

class CAutoSyncLock {
 public:
  explicit CAutoSyncLock(CSyncLock& lock) : lock_(lock) { lock_.Enter(); }
  ~CAutoSyncLock() { lock_.Leave(); }
  CAutoSyncLock(const CAutoSyncLock&) = delete;
  CAutoSyncLock& operator=(const CAutoSyncLock&) = delete;

 private:
  CSyncLock& lock_;
};
