// Failure injection for the COM layer, so that tests reach the out-of-memory
// paths of the code above it.
#pragma once

namespace vq::com {

class ComFaults {
 public:
  // The allocation of a BSTR or SAFEARRAY that comes `after` allocations from
  // now fails (0: the very next one). Negative: no failure (the default).
  static void FailAllocationAfter(int after);
  static void Reset() { FailAllocationAfter(-1); }
  // Counts one allocation; true when that one must fail.
  static bool TakeAllocationFailure();
};

}  // namespace vq::com
