// Test interface of the administrative stand-ins: makes a call fail the way
// the code above it must handle. Every fault is off until switched on.
#pragma once

enum class AdminFault {
  kComputerName,                  // GetComputerNameExA/W fail (ERROR_NOT_ENOUGH_MEMORY)
  kClusterOpenEnum,               // ClusterOpenEnum fails
  kClusterOpenResource,           // OpenClusterResource fails
  kClusterResourceKeyFullAccess,  // GetClusterResourceKey refuses access 0xF003F only
  kClusterResourceKey,            // GetClusterResourceKey fails for any access
  kClusterRegQueryValue,          // ClusterRegQueryValue fails
  kRegistryOpen,                  // RegOpenKeyExW fails
};

void VqAdminSetFault(AdminFault fault, bool on);
bool VqAdminHasFault(AdminFault fault);
void VqAdminClearFaults();

// Scoped fault for a test.
class CVqAdminFaultScope {
 public:
  explicit CVqAdminFaultScope(AdminFault fault) : fault_(fault) { VqAdminSetFault(fault_, true); }
  ~CVqAdminFaultScope() { VqAdminSetFault(fault_, false); }
  CVqAdminFaultScope(const CVqAdminFaultScope&) = delete;
  CVqAdminFaultScope& operator=(const CVqAdminFaultScope&) = delete;

 private:
  AdminFault fault_;
};
