#include "Platform/Storage/StorageFaults.h"

#include <atomic>

namespace vq::storage {
namespace {

// -1: not armed; otherwise the successful calls still to let through.
std::atomic<int> g_armed[StorageFaults::kCount] = {{-1}, {-1}, {-1}, {-1}, {-1}};

}  // namespace

void StorageFaults::Arm(Kind kind, int skip) { g_armed[kind].store(skip < 0 ? 0 : skip); }

void StorageFaults::Reset() {
  for (auto& armed : g_armed) armed.store(-1);
}

bool StorageFaults::Take(Kind kind) {
  int left = g_armed[kind].load();
  while (left >= 0) {
    if (g_armed[kind].compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

}  // namespace vq::storage
