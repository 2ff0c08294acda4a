// The cluster view: one snapshot of the Exchange resources of the Windows
// failover cluster this computer belongs to. It tells whether this node owns
// the online Exchange information store, under which virtual server name
// (and IP address) Exchange is reached, and holds the "Microsoft Exchange
// database instance" resources so that a storage group's resource can be
// brought online before the group is read.
//
// Use: construct, Refresh, and when IsLocalOwner is true,
// FindByStorageGroupGuid; a resource found that is not online (state 2) is
// brought online with Online. The manager is destroyed after use.
#pragma once

#include <string>
#include <vector>

#include "Platform/Admin/ClusterApi.h"

// One "Microsoft Exchange database instance" resource of the snapshot.
// Copies share the resource handle; only CClusterExchManager::CloseAll
// closes it.
class CClusterExchResource {
 public:
  // Reads state, owner node, group and the private parameter
  // "StorageGroupGuid" of the open resource.
  explicit CClusterExchResource(HRESOURCE resource);
  virtual ~CClusterExchResource();

  // Brings the resource online and waits for it (at most 11 waits of 1000 ms
  // while it is online pending); true when it ends online.
  bool Online();
  // The twin that takes it offline.
  bool Offline();

  // The state read when the object was made (-1 before), with the cluster
  // API's values: 2 online, 3 offline, 0x81 online pending, 0x82 offline
  // pending.
  LONG GetState() const { return m_state; }
  const std::u16string& GetOwnerNode() const { return m_ownerNode; }
  const std::u16string& GetGroup() const { return m_group; }
  const std::u16string& GetStorageGroupGuid() const { return m_storageGroupGuid; }
  HRESOURCE GetHandle() const { return m_resource; }

 private:
  friend class CClusterExchManager;

  bool ChangeState(bool online);

  LONG m_state = -1;
  std::u16string m_ownerNode;
  std::u16string m_group;
  HRESOURCE m_resource = nullptr;
  std::u16string m_storageGroupGuid;
};

class CClusterExchManager {
 public:
  CClusterExchManager();
  virtual ~CClusterExchManager();

  // Takes the snapshot.
  void Refresh();
  bool IsLocalOwner() const { return m_localOwner; }
  std::u16string GetVirtualServerName() const { return m_virtualServerName; }
  std::u16string GetIPAddress() const { return m_ipAddress; }
  // The first resource whose storage group GUID equals guid without regard
  // to case, or null.
  CClusterExchResource* FindByStorageGroupGuid(const std::u16string& guid);
  // Closes every resource handle and the cluster handle, empties the
  // resources and clears the local-owner flag; the two texts stay.
  void CloseAll();

  const std::vector<CClusterExchResource>& GetResources() const { return m_resources; }

 private:
  CClusterExchManager(const CClusterExchManager&) = delete;
  CClusterExchManager& operator=(const CClusterExchManager&) = delete;

  void ReadStore(HRESOURCE store);

  std::u16string m_virtualServerName;
  std::u16string m_ipAddress;
  bool m_localOwner = false;
  std::vector<CClusterExchResource> m_resources;
  HCLUSTER m_cluster = nullptr;
};

// True when ownerNode is this computer's NetBIOS name, compared as ANSI text
// without regard to case; false when the computer name cannot be had.
bool IsOwnerLocal(const std::u16string& ownerNode);
