/*
 * Counts allocations down to one injected failure, which then disarms itself.
 */
#include "Platform/Com/ComFaults.h"

#include <atomic>

namespace vq::com {

namespace {
std::atomic<int> g_failAfter{-1};
}

void ComFaults::FailAllocationAfter(int after) { g_failAfter.store(after); }

bool ComFaults::TakeAllocationFailure() {
  int current = g_failAfter.load();
  while (current >= 0) {
    // From 1, one allocation passes; the next swaps 0 for -1 and fails.
    if (g_failAfter.compare_exchange_weak(current, current - 1)) return current == 0;
  }
  return false;
}

}  // namespace vq::com
