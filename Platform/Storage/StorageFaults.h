// Failures the structured-storage stand-in can be told to produce, so that
// tests reach the error paths of its callers. Each armed failure fires once.
#pragma once

namespace vq::storage {

class StorageFaults {
 public:
  enum Kind { kCreate, kOpen, kCommit, kWriteClass, kOpenMessage, kCount };
  // Fails `times` calls of that kind after `skip` calls that succeed.
  static void Arm(Kind kind, int skip = 0, int times = 1);
  static void Reset();
  // True when an armed failure of that kind fires now.
  static bool Take(Kind kind);
};

}  // namespace vq::storage
