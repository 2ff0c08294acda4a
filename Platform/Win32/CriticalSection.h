// A re-entrant critical section and its scoped guard.
//
// The owning thread may enter again; each Enter needs its Leave.
#pragma once

#include <mutex>

class CVqCriticalSection {
 public:
  CVqCriticalSection() = default;
  CVqCriticalSection(const CVqCriticalSection&) = delete;
  CVqCriticalSection& operator=(const CVqCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Enters the section for the life of the guard.
class CVqAutoLock {
 public:
  explicit CVqAutoLock(CVqCriticalSection& section) : section_(section) { section_.Enter(); }
  ~CVqAutoLock() { section_.Leave(); }
  CVqAutoLock(const CVqAutoLock&) = delete;
  CVqAutoLock& operator=(const CVqAutoLock&) = delete;

 private:
  CVqCriticalSection& section_;
};
