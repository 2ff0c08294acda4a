// The progress of the running task, polled by the host from a thread of its
// own while the task updates it.
//
// Progress record, 600 bytes, little-endian, copied to the host unchanged:
//   0    4    magic 0x46425342
//   4    4    steps of the task: 2, +1 with a package step, +1 with the check
//   8    4    phase: 0 backup, 3 backup copy, 4 image check with own percent
//   12   4    0
//   16   4    milliseconds since the start of the task
//   20   4    overall percentage, 0..100
//   24   4    percentage within the current phase
//   28   8    total bytes to process
//   36   8    bytes processed
//   44   4    0
//   48   4    the task's result code, set at the end
//   52   4    state: 3 running, 5 ended
//   56   4    percentage at which the copy phase began
//   60   4    percentage at which the item count began to drive the progress
//   64   536  0
//
// Every operation holds the lock for its whole work and calls no other
// operation while holding it, so a copy never sees a half-written record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/SyncLock.h"

struct ProgressRecord {
  enum : size_t {
    kMagic = 0,
    kSteps = 4,
    kPhase = 8,
    kElapsed = 16,
    kPercent = 20,
    kPhasePercent = 24,
    kTotalBytes = 28,
    kDoneBytes = 36,
    kResult = 48,
    kState = 52,
    kCopyBase = 56,
    kItemBase = 60,
    kSize = 600,
  };
  static constexpr uint32_t kMagicValue = 0x46425342;
  static constexpr uint32_t kStateRunning = 3;
  static constexpr uint32_t kStateEnded = 5;
  static constexpr uint32_t kItemCeiling = 96;
};

class CProgressInfoEx {
 public:
  CProgressInfoEx();

  void SetCheckOption(bool on);
  void SetPackageOption(bool on);

  void Start(uint32_t baseSteps, uint32_t state);
  void SetStep(uint32_t step, bool refresh);
  void ItemDone();
  void RefreshElapsed();
  void End(uint32_t result, uint32_t state);
  void CopyOut(void* buffer);

  // Offered; the backup copy uses SetCopyPercent, the backup task none.
  void AddBytes(uint64_t count);
  void SetCopyPercent(uint32_t percent);
  void SetCheckPercent(uint8_t value);

  // Forgets the items done and the estimated total, so that the next task
  // counts its own items against its own filter.
  void ResetCounters();

 private:
  struct Fields {
    uint32_t steps = 0;
    uint32_t phase = 0;
    uint32_t elapsed = 0;
    uint32_t percent = 0;
    uint32_t phasePercent = 0;
    uint64_t totalBytes = 0;
    uint64_t doneBytes = 0;
    uint32_t result = 0;
    uint32_t state = 0;
    uint32_t copyBase = 0;
    uint32_t itemBase = 0;
  };
  uint32_t Scale() const;
  void Refresh();

  uint32_t startTick_ = 0;
  uint32_t itemsDone_ = 0;
  uint32_t estimatedTotal_ = 0;
  Fields record_;
  bool package_ = false;
  bool check_ = false;
  CSyncLock lock_;
};
