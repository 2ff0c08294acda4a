/*
 * Readers count themselves under the count lock, and only the steps from 0 to 1 and from 1 to 0
 * touch the writer lock, which writers take directly. Each enter needs its matching leave.
 */
#include "ExchangeBackup/MailAccess/RWLock.h"

namespace Utility {

void RWLock::WriterLock::Enter() {
  std::unique_lock<std::mutex> hold(mutex_);
  free_.wait(hold, [this] { return !held_; });
  held_ = true;
}

void RWLock::WriterLock::Leave() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
  }
  free_.notify_one();
}

int RWLock::EnterRead(const char16_t* caller) {
  NamedLockGuard guard(&countLock_, caller);
  // The first reader waits for a writer while it holds the count lock, so later readers queue
  // behind it. No reader is inside at that point, so the wait ends with the writer's leave.
  if (++readers_ == 1) writerLock_.Enter();
  return 0;
}

int RWLock::LeaveRead() {
  NamedLockGuard guard(&countLock_, u"Utility::RWLock::LeaveRead");
  if (--readers_ == 0) writerLock_.Leave();
  return 0;
}

int RWLock::EnterWrite(const char16_t*) {
  writerLock_.Enter();
  return 0;
}

int RWLock::LeaveWrite() {
  writerLock_.Leave();
  return 0;
}

}  // namespace Utility

RWLockReadGuard::RWLockReadGuard(Utility::RWLock* lock, const char16_t* caller) : lock_(lock) {
  if (lock_ != nullptr) lock_->EnterRead(caller);
}

void RWLockReadGuard::Release() {
  if (lock_ != nullptr) {
    lock_->LeaveRead();
    lock_ = nullptr;
  }
}

RWLockWriteGuard::RWLockWriteGuard(Utility::RWLock* lock, const char16_t* caller) : lock_(lock) {
  if (lock_ != nullptr) lock_->EnterWrite(caller);
}

void RWLockWriteGuard::Release() {
  if (lock_ != nullptr) {
    lock_->LeaveWrite();
    lock_ = nullptr;
  }
}
