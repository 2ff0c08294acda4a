// The engine's lock over its containers: a critical section and a scoped
// guard over it. The thread that holds the lock may enter it again.
#pragma once

#include "Platform/Win32/CriticalSection.h"

class CritSecLock {
 public:
  CritSecLock() { Init(); }
  ~CritSecLock() { Delete(); }
  CritSecLock(const CritSecLock&) = delete;
  CritSecLock& operator=(const CritSecLock&) = delete;

  // The section is ready from construction to destruction; Init and Delete
  // keep the names of the owner's calls and have nothing more to do.
  void Init() {}
  void Delete() {}
  void Enter() { m_section.Enter(); }
  void Leave() { m_section.Leave(); }

 private:
  CVqCriticalSection m_section;
};

// Enters the lock when constructed and leaves it when destroyed.
class CritSecGuard {
 public:
  explicit CritSecGuard(CritSecLock* lock) : m_lock(lock) {
    if (m_lock != nullptr) m_lock->Enter();
  }
  ~CritSecGuard() {
    if (m_lock != nullptr) m_lock->Leave();
  }
  CritSecGuard(const CritSecGuard&) = delete;
  CritSecGuard& operator=(const CritSecGuard&) = delete;

 private:
  CritSecLock* m_lock;
};
