/*
 * Samples the progress record on a separate thread and forwards a cancel request. Start launches
 * Loop, which calls Poll until Stop sets the flag, joins the thread and polls once more. The
 * counters are atomic, so other threads may read them meanwhile.
 */
#include "Tools/vqhost/ProgressPoller.h"

#include <chrono>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/ProgressInfoEx.h"

ProgressSample DecodeProgress(const uint8_t* record) {
  ProgressSample s;
  s.magic = vq::LoadU32(record, ProgressRecord::kMagic);
  s.elapsedMs = vq::LoadU32(record, ProgressRecord::kElapsed);
  s.percent = vq::LoadU32(record, ProgressRecord::kPercent);
  s.result = vq::LoadU32(record, ProgressRecord::kResult);
  s.state = vq::LoadU32(record, ProgressRecord::kState);
  return s;
}

void CProgressPoller::Start(uint32_t intervalMs) {
  stop_.store(false);
  thread_ = std::thread([this, intervalMs] { Loop(intervalMs); });
}

void CProgressPoller::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
  Poll();
}

void CProgressPoller::Poll() {
  // The exchange lets the canceller through once per poller, although the request flag stays set.
  if (cancelRequested_.load() && !cancelled_.exchange(true)) {
    console_.Line("Cancelling the task...");
    if (canceller_) canceller_();
  }
  uint8_t record[ProgressRecord::kSize] = {};
  if (!reader_ || reader_(record) != 0) return;
  ProgressSample s = DecodeProgress(record);
  ++polls_;
  if (s.magic != ProgressRecord::kMagicValue) {
    ++badMagic_;
    return;
  }
  // A new task starts from 0; only a fall within a running task counts.
  if (s.percent < lastPercent_.load() && s.state == ProgressRecord::kStateRunning) ++falls_;
  // Stored even after a fall: 40, 35, 36 counts one fall, not two.
  lastPercent_.store(s.percent);
  if (show_) console_.Progress(s.percent, s.elapsedMs, s.state);
}

void CProgressPoller::Loop(uint32_t intervalMs) {
  using namespace std::chrono;
  while (!stop_.load()) {
    Poll();
    // Waits in 10 ms slices so that Stop need not sit out the interval.
    auto until = steady_clock::now() + milliseconds(intervalMs);
    while (!stop_.load() && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
  }
}
