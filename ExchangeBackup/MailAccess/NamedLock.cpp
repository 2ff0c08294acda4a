#include "ExchangeBackup/MailAccess/NamedLock.h"

int NamedLock::Lock(const char16_t*) {
  try {
    section_.Enter();
    return kLockDone;
  } catch (...) {
    return kLockRaised;
  }
}

int NamedLock::Lock(const char*) { return Lock(u""); }

int NamedLock::Unlock() {
  try {
    section_.Leave();
    return kLockDone;
  } catch (...) {
    return kLockRaised;
  }
}

NamedLockGuard::NamedLockGuard(NamedLock* lock, const char16_t* caller) : lock_(lock) {
  if (lock_ != nullptr) lock_->Lock(caller);
}

NamedLockGuard::NamedLockGuard(NamedLock* lock, const char*) : NamedLockGuard(lock, u"") {}

void NamedLockGuard::Release() {
  if (lock_ != nullptr) {
    lock_->Unlock();
    lock_ = nullptr;
  }
}
