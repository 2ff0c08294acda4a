/*
 * Keeps a countdown for each failure kind in a table guarded by one mutex; Arm overwrites an
 * entry, and Take uses it up call by call.
 */
#include "Platform/Storage/StorageFaults.h"

#include <mutex>

namespace vq::storage {
namespace {

struct Armed {
  int skip = 0;
  int times = 0;
};

std::mutex g_lock;
Armed g_armed[StorageFaults::kCount];

}  // namespace

void StorageFaults::Arm(Kind kind, int skip, int times) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_armed[kind] = Armed{skip < 0 ? 0 : skip, times < 0 ? 0 : times};
}

void StorageFaults::Reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Armed& armed : g_armed) armed = Armed{};
}

bool StorageFaults::Take(Kind kind) {
  std::lock_guard<std::mutex> hold(g_lock);
  Armed& armed = g_armed[kind];
  if (armed.times == 0) return false;
  // Skips go first: after Arm(kOpen, 2, 1), Take(kOpen) returns false, false, true, then false.
  if (armed.skip > 0) {
    --armed.skip;
    return false;
  }
  --armed.times;
  return true;
}

}  // namespace vq::storage
