// A lock made of an auto-reset event: signalled means free. Not re-entrant:
// a second Lock by the holder blocks.
#pragma once

#include "Platform/Win32/WinTypes.h"

class CFLockEvent {
 public:
  CFLockEvent();                       // an unnamed event, free
  explicit CFLockEvent(LPCWSTR name);  // a named event: created, or opened
  virtual ~CFLockEvent();
  CFLockEvent(const CFLockEvent&) = delete;
  CFLockEvent& operator=(const CFLockEvent&) = delete;

  virtual void Lock();
  // True when the lock was taken within the time.
  virtual bool TimedLock(DWORD milliseconds);
  virtual void Unlock();
  // True while another holds the lock; a free lock stays free.
  virtual bool IsLocked();

 private:
  HANDLE event_;
};

// Holds a CFLockEvent for the life of a scope.
class CFLockEventGuard {
 public:
  explicit CFLockEventGuard(CFLockEvent& lock) : lock_(lock) { lock_.Lock(); }
  ~CFLockEventGuard() { lock_.Unlock(); }
  CFLockEventGuard(const CFLockEventGuard&) = delete;
  CFLockEventGuard& operator=(const CFLockEventGuard&) = delete;

 private:
  CFLockEvent& lock_;
};
