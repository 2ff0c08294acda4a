// Brings the cluster resource of a storage group online before the group is
// backed up, when this node owns the Exchange information store.
#pragma once

#include "ExchangeBackup/ExchangeAdmin/ClusterExchManager.h"

class CClusterHandler {
 public:
  // storageGroupGuid: the storage-group GUID text of the group's record
  // (null without a record). 1 when nothing had to be done or the resource
  // came online; 0 when it did not.
  int EnsureOnline(const char16_t* storageGroupGuid);

 private:
  CClusterExchManager cluster_;
};
