// A reader/writer lock that prefers readers: the first reader takes the
// writer lock for all readers and the last one to leave gives it back, so a
// writer waits until no reader is inside. The writer lock may be given back
// by another thread than the one that took it.
#pragma once

#include "ExchangeBackup/MailAccess/NamedLock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Utility {

class RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  int EnterRead(const char16_t* caller);
  int LeaveRead();
  int EnterWrite(const char16_t* caller);
  int LeaveWrite();

 private:
  // A lock without an owner: any thread may leave it.
  class WriterLock {
   public:
    void Enter();
    void Leave();

   private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
  };

  NamedLock countLock_;
  WriterLock writerLock_;
  std::atomic<int32_t> readers_{0};
};

}  // namespace Utility

class RWLockReadGuard {
 public:
  RWLockReadGuard(Utility::RWLock* lock, const char16_t* caller);
  ~RWLockReadGuard() { Release(); }
  RWLockReadGuard(const RWLockReadGuard&) = delete;
  RWLockReadGuard& operator=(const RWLockReadGuard&) = delete;
  void Release();

 private:
  Utility::RWLock* lock_;
};

class RWLockWriteGuard {
 public:
  RWLockWriteGuard(Utility::RWLock* lock, const char16_t* caller);
  ~RWLockWriteGuard() { Release(); }
  RWLockWriteGuard(const RWLockWriteGuard&) = delete;
  RWLockWriteGuard& operator=(const RWLockWriteGuard&) = delete;
  void Release();

 private:
  Utility::RWLock* lock_;
};
