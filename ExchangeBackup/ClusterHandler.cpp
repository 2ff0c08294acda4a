/*
 * Refreshes the cluster data before testing ownership and looking up the group's resource, and
 * calls Online only for a resource that is not online yet.
 */
#include "ExchangeBackup/ClusterHandler.h"

int CClusterHandler::EnsureOnline(const char16_t* storageGroupGuid) {
  if (storageGroupGuid == nullptr || storageGroupGuid[0] == 0) return 1;
  cluster_.Refresh();
  if (!cluster_.IsLocalOwner()) return 1;
  CClusterExchResource* resource = cluster_.FindByStorageGroupGuid(storageGroupGuid);
  if (resource == nullptr || resource->GetState() == ClusterResourceOnline) return 1;
  return resource->Online() ? 1 : 0;
}
