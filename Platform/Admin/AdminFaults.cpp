#include "Platform/Admin/AdminFaults.h"

#include <atomic>
#include <cstdint>

namespace {
std::atomic<uint32_t> g_faults{0};
uint32_t Bit(AdminFault fault) { return 1u << static_cast<uint32_t>(fault); }
}  // namespace

void VqAdminSetFault(AdminFault fault, bool on) {
  if (on) {
    g_faults |= Bit(fault);
  } else {
    g_faults &= ~Bit(fault);
  }
}

bool VqAdminHasFault(AdminFault fault) { return (g_faults.load() & Bit(fault)) != 0; }

void VqAdminClearFaults() { g_faults = 0; }
