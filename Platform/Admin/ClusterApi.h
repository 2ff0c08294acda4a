// The Windows cluster API (clusapi) and the resource utility (resutils) over
// the lab: the cluster that lab.json describes for the local server's host
// ("cluster"), with its resources, their states, owners, groups,
// dependencies and "Parameters" values. A host without a cluster is not
// clustered: OpenCluster fails.
//
// Bringing a resource online or offline follows its "online" and "offline"
// behaviour in lab.json: at once, pending until the N-th state read after
// the call (or for ever), or failing. The final state is kept in the lab's
// state folder; the pending phase lives in this process only.
#pragma once

#include <cstddef>

#include "Platform/Admin/AdminWinTypes.h"

typedef struct VqClusterObject* HCLUSTER;
typedef struct VqClusterObject* HRESOURCE;
typedef struct VqClusterObject* HCLUSENUM;
typedef struct VqClusterObject* HNODE;

typedef int CLUSTER_RESOURCE_STATE;
enum : int {
  ClusterResourceStateUnknown = -1,
  ClusterResourceInherited = 0,
  ClusterResourceInitializing = 1,
  ClusterResourceOnline = 2,
  ClusterResourceOffline = 3,
  ClusterResourceFailed = 4,
  ClusterResourcePending = 128,
  ClusterResourceOnlinePending = 129,
  ClusterResourceOfflinePending = 130,
};

#define CLUSTER_ENUM_NODE 0x00000001u
#define CLUSTER_ENUM_RESOURCE 0x00000004u

#define CLUSCTL_RESOURCE_GET_NAME 0x01000029u
#define CLUSCTL_RESOURCE_GET_RESOURCE_TYPE 0x0100002Du
#define CLUSCTL_RESOURCE_GET_NETWORK_NAME 0x01000169u

// Null name: the local cluster. Null with RPC_S_SERVER_UNAVAILABLE when the
// machine is not in a cluster.
HCLUSTER OpenCluster(LPCWSTR clusterName);
BOOL CloseCluster(HCLUSTER cluster);

HCLUSENUM ClusterOpenEnum(HCLUSTER cluster, DWORD type);
// ERROR_SUCCESS with the name and *cchName its length; ERROR_MORE_DATA with
// the length needed; ERROR_NO_MORE_ITEMS past the last item.
DWORD ClusterEnum(HCLUSENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD cchName);
DWORD ClusterCloseEnum(HCLUSENUM enumeration);

HRESOURCE OpenClusterResource(HCLUSTER cluster, LPCWSTR resourceName);
BOOL CloseClusterResource(HRESOURCE resource);

// The three control codes above; any other gives ERROR_INVALID_FUNCTION. The
// answer is a terminated wide text; ERROR_MORE_DATA with *bytesReturned the
// size needed when outSize is short.
DWORD ClusterResourceControl(HRESOURCE resource, HNODE node, DWORD controlCode, LPVOID inBuffer, DWORD inSize,
                             LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned);

// The state; owner node and group into the buffers when given (lengths in
// characters, in and out). ClusterResourceStateUnknown for a bad handle.
CLUSTER_RESOURCE_STATE GetClusterResourceState(HRESOURCE resource, LPWSTR nodeName, LPDWORD cchNodeName,
                                               LPWSTR groupName, LPDWORD cchGroupName);

// ERROR_SUCCESS, ERROR_IO_PENDING while the change is pending, or the error
// lab.json names.
DWORD OnlineClusterResource(HRESOURCE resource);
DWORD OfflineClusterResource(HRESOURCE resource);

// The resource's registry key (its "Parameters" subkey holds its private
// values); null with the last error set on failure.
HKEY GetClusterResourceKey(HRESOURCE resource, REGSAM access);
LONG ClusterRegOpenKey(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result);
LONG ClusterRegQueryValue(HKEY key, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD cbData);
LONG ClusterRegCloseKey(HKEY key);

// resutils: the first resource of the given type that self depends on
// directly, opened; null when there is none.
HRESOURCE ResUtilGetResourceDependency(HANDLE self, LPCWSTR resourceType);

// Test interface: forgets the pending changes of this process; the number of
// cluster handles and cluster keys open now.
void VqClusterResetPending();
size_t VqClusterOpenHandleCount();
