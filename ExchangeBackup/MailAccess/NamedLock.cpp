/*
 * Turns exceptions from the critical section into -1, so that none leaves Lock or Unlock; the
 * guard clears its pointer on release, so a later Release or its destructor does not unlock again.
 */
#include "ExchangeBackup/MailAccess/NamedLock.h"

int NamedLock::Lock(const char16_t*) {
  try {
    section_.Enter();
    return 0;
  } catch (...) {
    return -1;
  }
}

int NamedLock::Lock(const char*) { return Lock(u""); }

int NamedLock::Unlock() {
  try {
    section_.Leave();
    return 0;
  } catch (...) {
    return -1;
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
