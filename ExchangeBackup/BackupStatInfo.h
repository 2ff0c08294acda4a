// The item counters of a task: mailboxes attempted and completed by the
// node walk, read by the task's e-mail report, and the mailboxes, folders
// and messages reported as failed, which turn a finished task into one
// completed with failed items. Raised by interlocked increments; each task
// starts them from zero (CTaskScope), so that a second task in the process
// counts only its own items.
#pragma once

#include <atomic>
#include <cstdint>

class CBackupStatInfo {
 public:
  void AddAttempted() { attempted_.fetch_add(1); }
  void AddCompleted() { completed_.fetch_add(1); }
  void AddFailedItem() { failedItems_.fetch_add(1); }
  uint32_t Attempted() const { return attempted_.load(); }
  uint32_t Completed() const { return completed_.load(); }
  uint32_t FailedItems() const { return failedItems_.load(); }
  void Reset() {
    completed_.store(0);
    attempted_.store(0);
    failedItems_.store(0);
  }

 private:
  std::atomic<uint32_t> completed_{0};
  std::atomic<uint32_t> attempted_{0};
  std::atomic<uint32_t> failedItems_{0};
};
