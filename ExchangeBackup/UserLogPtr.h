// The process-wide way to the current flow's user log: active from the
// flow's preparation to its end, so that item failures are logged only
// while a task runs.
#pragma once

#include <atomic>

class UserLogWriter;

class CUserLogPtr {
 public:
  void Activate(UserLogWriter* writer) {
    writer_.store(writer);
    active_.store(true);
  }
  void Deactivate() { active_.store(false); }
  // Called by a writer that goes away, so that it is never handed out.
  void Forget(UserLogWriter* writer) {
    UserLogWriter* expected = writer;
    if (writer_.compare_exchange_strong(expected, nullptr)) active_.store(false);
  }
  // The writer while active, else null.
  UserLogWriter* GetWriter() const { return active_.load() ? writer_.load() : nullptr; }

 private:
  std::atomic<UserLogWriter*> writer_{nullptr};
  std::atomic<bool> active_{false};
};
