// Selection counts of the host's filter and the estimated number of items of
// the task, the denominator of the item-driven progress.
#pragma once

#include <cstdint>

class CNodeInfoData {
 public:
  enum { kDepthCount = 4 };

  // Zeroes the counters, the estimate and the spare word; returns 1.
  int Reset();
  // Zeroes the estimate and the spare word only.
  void Clear();
  // Counts the filter items by depth and settles the estimate; threeLevel
  // weighs depths 0..2 by 64, 8 and 1 and ignores deeper items, otherwise
  // depths 0..3 are weighed by 128, 64, 8 and 1.
  void Parse(bool threeLevel);

  uint32_t GetEstimatedTotal() const { return estimatedTotal_; }
  uint32_t GetCounter(int depth) const { return counters_[depth]; }

  // The estimate from the four depth counters; itemsSeen stands in when no
  // item was counted.
  static uint32_t Estimate(const uint32_t counters[kDepthCount], uint32_t itemsSeen, bool threeLevel);

 private:
  uint32_t estimatedTotal_ = 0;
  uint32_t spare_ = 4;
  uint32_t counters_[kDepthCount] = {0, 0, 0, 0};
};
