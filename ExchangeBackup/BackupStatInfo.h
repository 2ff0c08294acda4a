// The mailbox counters of the process: mailboxes attempted and completed by
// the node walk, read by the e-mail report. Raised only by interlocked
// increments; the task never resets them.
#pragma once

#include <atomic>
#include <cstdint>

class CBackupStatInfo {
 public:
  void AddAttempted() { attempted_.fetch_add(1); }
  void AddCompleted() { completed_.fetch_add(1); }
  uint32_t Attempted() const { return attempted_.load(); }
  uint32_t Completed() const { return completed_.load(); }

 private:
  std::atomic<uint32_t> completed_{0};
  std::atomic<uint32_t> attempted_{0};
};
