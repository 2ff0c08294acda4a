#include "ExchangeBackup/ProgressInfoEx.h"

#include <cstring>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/NodeInfoData.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TaskClock.h"

CProgressInfoEx::CProgressInfoEx() = default;

void CProgressInfoEx::SetCheckOption(bool on) {
  CAutoSyncLock guard(lock_);
  check_ = on;
}

void CProgressInfoEx::SetPackageOption(bool on) {
  CAutoSyncLock guard(lock_);
  package_ = on;
}

void CProgressInfoEx::Start(uint32_t baseSteps, uint32_t state) {
  CAutoSyncLock guard(lock_);
  record_ = Fields();
  // Both options are read here, so they must be set before Start() to count as steps.
  record_.steps = baseSteps + (package_ ? 1 : 0) + (check_ ? 1 : 0);
  record_.state = state;
  record_.result = 0;
  startTick_ = TaskTickCount();
}

void CProgressInfoEx::SetStep(uint32_t step, bool refresh) {
  CAutoSyncLock guard(lock_);
  // A step at or below the current value still advances by one: at 20, step 30 gives 30, while
  // step 5 gives 21.
  if (record_.percent < step)
    record_.percent = step;
  else
    record_.percent += 1;
  if (refresh) Refresh();
}

void CProgressInfoEx::ItemDone() {
  CAutoSyncLock guard(lock_);
  if (record_.percent == ProgressRecord::kItemCeiling) return;
  if (record_.itemBase == 0) record_.itemBase = record_.percent;
  ++itemsDone_;
  if (estimatedTotal_ == 0) estimatedTotal_ = CSingletonT<CNodeInfoData>::Instance().GetEstimatedTotal();
  if (estimatedTotal_ == 0) return;
  uint32_t base = record_.itemBase;
  uint32_t p = (ProgressRecord::kItemCeiling - base) * itemsDone_ / estimatedTotal_ + base;
  if (p > record_.percent) record_.percent = p < ProgressRecord::kItemCeiling ? p : ProgressRecord::kItemCeiling;
}

void CProgressInfoEx::RefreshElapsed() {
  CAutoSyncLock guard(lock_);
  Refresh();
}

void CProgressInfoEx::End(uint32_t result, uint32_t state) {
  CAutoSyncLock guard(lock_);
  record_.result = result;
  record_.state = state;
  if (state == ProgressRecord::kStateEnded) record_.percent = 100;
  // Zero marks the clock as stopped, so later copies keep the last elapsed time.
  startTick_ = 0;
}

void CProgressInfoEx::CopyOut(void* buffer) {
  CAutoSyncLock guard(lock_);
  if (startTick_ != 0) Refresh();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Clearing first makes the offsets that no field fills read as zero.
  std::memset(out, 0, ProgressRecord::kSize);
  vq::StoreU32(out, ProgressRecord::kMagic, ProgressRecord::kMagicValue);
  vq::StoreU32(out, ProgressRecord::kSteps, record_.steps);
  vq::StoreU32(out, ProgressRecord::kPhase, record_.phase);
  vq::StoreU32(out, ProgressRecord::kElapsed, record_.elapsed);
  vq::StoreU32(out, ProgressRecord::kPercent, record_.percent);
  vq::StoreU32(out, ProgressRecord::kPhasePercent, record_.phasePercent);
  vq::StoreU64(out, ProgressRecord::kTotalBytes, record_.totalBytes);
  vq::StoreU64(out, ProgressRecord::kDoneBytes, record_.doneBytes);
  vq::StoreU32(out, ProgressRecord::kResult, record_.result);
  vq::StoreU32(out, ProgressRecord::kState, record_.state);
  vq::StoreU32(out, ProgressRecord::kCopyBase, record_.copyBase);
  vq::StoreU32(out, ProgressRecord::kItemBase, record_.itemBase);
}

uint32_t CProgressInfoEx::Scale() const { return check_ ? 89u : 99u; }

void CProgressInfoEx::AddBytes(uint64_t count) {
  CAutoSyncLock guard(lock_);
  record_.doneBytes += count;
  // Without a byte total there is nothing to measure against.
  if (record_.totalBytes != 0) {
    record_.phasePercent = static_cast<uint32_t>(count * 100 / record_.totalBytes);
    uint64_t divisor = package_ ? 4 : 1;
    uint64_t percent = record_.doneBytes * Scale() / record_.totalBytes / divisor + 1;
    record_.percent = percent > 100 ? ProgressRecord::kItemCeiling : static_cast<uint32_t>(percent);
  }
  Refresh();
}

void CProgressInfoEx::SetCopyPercent(uint32_t percent) {
  CAutoSyncLock guard(lock_);
  record_.phase = 3;
  record_.phasePercent = percent;
  if (record_.percent < 100) {
    if (record_.copyBase == 0) record_.copyBase = record_.percent;
    // With the check on, a quarter of the scale is 22 points: copy percent 50 from base 70 gives
    // 11 + 70 = 81.
    uint32_t p = (Scale() >> 2) * percent / 100 + record_.copyBase;
    record_.percent = p >= 100 ? ProgressRecord::kItemCeiling : p;
  } else {
    record_.percent = ProgressRecord::kItemCeiling;
  }
  Refresh();
}

void CProgressInfoEx::SetCheckPercent(uint8_t value) {
  CAutoSyncLock guard(lock_);
  record_.phase = 4;
  record_.phasePercent = value;
  record_.percent = value / 10u;
  Refresh();
}

void CProgressInfoEx::ResetCounters() {
  CAutoSyncLock guard(lock_);
  itemsDone_ = 0;
  estimatedTotal_ = 0;
}

// The caller holds the lock. Unsigned subtraction stays right when the tick count wraps: start
// 0xFFFFFFF0 and now 0x10 give 32.
void CProgressInfoEx::Refresh() { record_.elapsed = TaskTickCount() - startTick_; }
