/*
 * Finds the Exchange resources of the local cluster and lets callers take a database resource
 * online or offline. Refresh walks the cluster's resources, keeps the database instances with
 * their open handles, and asks ReadStore whether this node owns the information store online. Only
 * then are the gathered resources and the cluster handle kept; otherwise CloseAll drops them.
 * Callers therefore run Refresh first, pick a resource by storage group GUID, and then change its
 * state.
 */
#include "ExchangeBackup/ExchangeAdmin/ClusterExchManager.h"

#include <cstdio>

#include "Platform/Admin/ComputerName.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

namespace {

constexpr DWORD kNameChars = 260;   // resource, node and group name buffers
constexpr DWORD kValueBytes = 260;  // type name and registry value buffers
constexpr REGSAM kFullAccess = 0xF003F;
constexpr REGSAM kFallbackAccess = 0xF013F;
// Pace and limit of the wait in ChangeState.
constexpr DWORD kPollMs = 1000;
constexpr int kMaxPendingPolls = 10;

const char16_t kDatabaseInstanceType[] = u"Microsoft Exchange database instance";
const char16_t kInformationStoreType[] = u"Microsoft Exchange Information store";

// The resource's registry key, asked with full access and then with the
// lesser one; the access that worked goes back through access.
HKEY OpenResourceKey(HRESOURCE resource, REGSAM* access) {
  *access = kFullAccess;
  // The access that succeeded is returned because ReadParameter opens the subkey with the same
  // rights.
  HKEY key = GetClusterResourceKey(resource, kFullAccess);
  if (!key) {
    *access = kFallbackAccess;
    key = GetClusterResourceKey(resource, kFallbackAccess);
  }
  return key;
}

// Reads a text value of a resource's "Parameters" key; the buffer of 260
// bytes always stays terminated.
bool ReadParameter(HKEY key, REGSAM access, const char16_t* name, std::u16string* value) {
  HKEY parameters = nullptr;
  if (ClusterRegOpenKey(key, u"Parameters", access, &parameters) != static_cast<LONG>(ERROR_SUCCESS)) return false;
  // 260 bytes are 130 units; the array has one more, which the query is never told about, so a
  // value that fills the whole size still ends in a zero.
  char16_t buffer[kValueBytes / sizeof(char16_t) + 1] = {};
  DWORD type = 0;
  DWORD size = kValueBytes;
  const bool read = ClusterRegQueryValue(parameters, name, &type, reinterpret_cast<LPBYTE>(buffer), &size) ==
                    static_cast<LONG>(ERROR_SUCCESS);
  if (read) *value = buffer;
  ClusterRegCloseKey(parameters);
  return read;
}

}  // namespace

// ---------------------------------------------------------------------------
// CClusterExchResource

CClusterExchResource::CClusterExchResource(HRESOURCE resource) : m_resource(resource) {
  // The buffers start zeroed, so a failed state query leaves empty node and group names.
  char16_t owner[kNameChars] = {};
  char16_t group[kNameChars] = {};
  DWORD ownerChars = kNameChars;
  DWORD groupChars = kNameChars;
  m_state = GetClusterResourceState(resource, owner, &ownerChars, group, &groupChars);
  m_ownerNode = owner;
  m_group = group;

  REGSAM access = 0;
  HKEY key = OpenResourceKey(resource, &access);
  // The object stays usable without its key: the state, node and group are already set, and only
  // the storage group GUID is not read.
  if (!key) {
    std::printf("open error %d\r\n", static_cast<int>(GetLastError()));
    std::fflush(stdout);
    return;
  }
  ReadParameter(key, access, u"StorageGroupGuid", &m_storageGroupGuid);
  ClusterRegCloseKey(key);
}

// Leaves the handle open on purpose: the list in CClusterExchManager is filled from a temporary,
// and closing here would close the handle its stored element still uses. CloseAll closes it.
CClusterExchResource::~CClusterExchResource() = default;

bool CClusterExchResource::Online() { return ChangeState(true); }

bool CClusterExchResource::Offline() { return ChangeState(false); }

bool CClusterExchResource::ChangeState(bool online) {
  if (!m_resource) return false;
  const DWORD result = online ? OnlineClusterResource(m_resource) : OfflineClusterResource(m_resource);
  if (result == ERROR_SUCCESS) return true;
  // Pending means the cluster has accepted the request and is still working on it; any other code
  // is a refusal and there is nothing to wait for.
  if (result != ERROR_IO_PENDING) return false;

  const CLUSTER_RESOURCE_STATE pending = online ? ClusterResourceOnlinePending : ClusterResourceOfflinePending;
  const CLUSTER_RESOURCE_STATE wanted = online ? ClusterResourceOnline : ClusterResourceOffline;
  int polls = 0;
  CLUSTER_RESOURCE_STATE state = ClusterResourceStateUnknown;
  // Sleeps before each query and leaves as soon as the state is no longer the pending one. A
  // resource that stays pending is queried 11 times, about 11 seconds, because the loop still runs
  // with polls at 10; the result is then false. A resource that settles in a failed state ends the
  // wait early, also with false.
  do {
    Sleep(kPollMs);
    state = GetClusterResourceState(m_resource, nullptr, nullptr, nullptr, nullptr);
    if (state != pending) break;
    ++polls;
  } while (polls <= kMaxPendingPolls);
  std::printf("%d\r\n", polls);
  std::fflush(stdout);
  return state == wanted;
}

// ---------------------------------------------------------------------------
// CClusterExchManager

CClusterExchManager::CClusterExchManager() = default;

CClusterExchManager::~CClusterExchManager() { CloseAll(); }

// Closes the resource handles before the cluster they were opened through. Handles are set to null
// and the list is emptied, so the repeated calls from Refresh and the destructor find nothing left
// to close.
void CClusterExchManager::CloseAll() {
  for (CClusterExchResource& resource : m_resources) {
    if (resource.m_resource) {
      CloseClusterResource(resource.m_resource);
      resource.m_resource = nullptr;
    }
  }
  m_resources.clear();
  m_localOwner = false;
  if (m_cluster) {
    CloseCluster(m_cluster);
    m_cluster = nullptr;
  }
}

// The comparison ignores case. The pointer refers into the list, so it is valid only until the
// next Refresh or CloseAll; null means no resource has this GUID.
CClusterExchResource* CClusterExchManager::FindByStorageGroupGuid(const std::u16string& guid) {
  for (CClusterExchResource& resource : m_resources) {
    if (VqWcsICmp(resource.m_storageGroupGuid.c_str(), guid.c_str()) == 0) return &resource;
  }
  return nullptr;
}

void CClusterExchManager::Refresh() {
  CloseAll();
  m_localOwner = false;
  // A null name opens the cluster this node belongs to. On a machine without one the call fails,
  // and the manager stays empty with m_localOwner false.
  m_cluster = OpenCluster(nullptr);
  if (!m_cluster) return;

  HCLUSENUM enumeration = ClusterOpenEnum(m_cluster, CLUSTER_ENUM_RESOURCE);
  if (enumeration) {
    bool storeFound = false;
    // The number of resources is not asked for; the walk ends at the first index for which
    // ClusterEnum does not succeed.
    for (DWORD index = 0;; ++index) {
      char16_t name[kNameChars] = {};
      DWORD nameChars = kNameChars;
      DWORD type = 0;
      if (ClusterEnum(enumeration, index, &type, name, &nameChars) != ERROR_SUCCESS) break;
      HRESOURCE resource = OpenClusterResource(m_cluster, name);
      if (resource) {
        // Cleared for each resource, so a failed control call leaves an empty type name, which
        // matches neither type and gets the handle closed below.
        char16_t typeName[kValueBytes / sizeof(char16_t)] = {};
        DWORD returned = 0;
        ClusterResourceControl(resource, nullptr, CLUSCTL_RESOURCE_GET_RESOURCE_TYPE, nullptr, 0, typeName,
                               sizeof typeName, &returned);
        typeName[kValueBytes / sizeof(char16_t) - 1] = 0;
        if (VqWcsICmp(typeName, kDatabaseInstanceType) == 0) {
          m_resources.push_back(CClusterExchResource(resource));  // the handle stays open
        } else if (VqWcsICmp(typeName, kInformationStoreType) == 0) {
          storeFound = true;
          ReadStore(resource);
          CloseClusterResource(resource);
        } else {
          CloseClusterResource(resource);
        }
      }
      // A store that is not owned here settles the outcome, as everything gathered is dropped
      // after the loop. Database resources may be listed before the store, so they have to be
      // collected before the owner is known.
      if (storeFound && !m_localOwner) break;
    }
    ClusterCloseEnum(enumeration);
  }
  // The cluster handle stays open while this node owns the store; otherwise
  // nothing gathered is kept.
  if (!m_localOwner) CloseAll();
}

// The information store resource: whether this node owns it online, and
// then the virtual server's name and address.
void CClusterExchManager::ReadStore(HRESOURCE store) {
  char16_t owner[kNameChars] = {};
  char16_t group[kNameChars] = {};
  DWORD ownerChars = kNameChars;
  DWORD groupChars = kNameChars;
  const CLUSTER_RESOURCE_STATE state = GetClusterResourceState(store, owner, &ownerChars, group, &groupChars);
  // Ownership counts only while the store is online; a node that holds it in another state is not
  // made the owner here.
  if (state == ClusterResourceOnline) m_localOwner = IsOwnerLocal(owner);
  if (!m_localOwner) return;

  // Follows the dependencies from the store to its network name and from there to the IP address.
  // A missing link ends the search and leaves the name or address unset by this call, but
  // m_localOwner stays true.
  HRESOURCE network = ResUtilGetResourceDependency(store, u"Network Name");
  if (!network) return;
  char16_t networkName[kNameChars] = {};
  DWORD returned = 0;
  // The size passed is one unit short of the zeroed buffer, so the name stays terminated even when
  // it fills that size.
  if (ClusterResourceControl(network, nullptr, CLUSCTL_RESOURCE_GET_NETWORK_NAME, nullptr, 0, networkName,
                             sizeof networkName - sizeof(char16_t), &returned) == ERROR_SUCCESS) {
    m_virtualServerName = networkName;
  }
  HRESOURCE address = ResUtilGetResourceDependency(network, u"IP Address");
  if (address) {
    REGSAM access = 0;
    HKEY key = OpenResourceKey(address, &access);
    if (key) {
      std::u16string text;
      if (ReadParameter(key, access, u"Address", &text)) m_ipAddress = text;
      ClusterRegCloseKey(key);
    }
    CloseClusterResource(address);
  }
  CloseClusterResource(network);
}

bool IsOwnerLocal(const std::u16string& ownerNode) {
  // A NetBIOS name has at most 15 characters, which leaves room for the terminator.
  char computer[16] = {};
  DWORD size = sizeof computer;
  // If the computer's own name cannot be read, the node counts as not local, and Refresh then
  // keeps nothing.
  if (!GetComputerNameExA(ComputerNameNetBIOS, computer, &size)) return false;
  const std::string owner = VqWideToAnsi(ownerNode);
  return VqStrICmp(owner.c_str(), computer) == 0;
}
