#include "Platform/Admin/ClusterApi.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Admin/AdminFaults.h"
#include "Platform/Admin/RegistryKeyObject.h"
#include "Platform/Admin/RegistryValueCopy.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

using vq::lab::ClusterResource;
using vq::lab::EqualsNoCase;
using vq::lab::Lab;
using vq::lab::StateChange;

// The one object behind cluster, enumeration and resource handles. Since they share a type, kind
// is what stops a cluster handle from being accepted where a resource handle is expected.
struct VqClusterObject {
  enum class Kind { kCluster, kEnumeration, kResource };
  Kind kind = Kind::kCluster;
  std::shared_ptr<Lab> lab;  // keeps the model alive while the handle is open
  // These two point into the model that lab owns, so they must never outlive it. resource is set
  // only in resource handles.
  const vq::lab::Cluster* cluster = nullptr;
  const ClusterResource* resource = nullptr;
  std::vector<std::u16string> names;  // an enumeration's snapshot
  std::vector<DWORD> types;           // and the type of each item
};

namespace {

// Guards the two handle sets and g_pending. It is not recursive, so code that holds it must not
// call Track, Find or Untrack.
std::mutex g_mutex;
std::set<VqClusterObject*> g_objects;
std::set<HKEY> g_keys;

// A change that OnlineClusterResource or OfflineClusterResource started and
// that is still pending in this process.
struct PendingChange {
  int32_t pendingState = 0;
  int32_t target = 0;
  int32_t atPoll = 0;  // 0: pending for ever
  // Counts the GetClusterResourceState calls made since the change was started.
  int32_t polls = 0;
};
// Keying by name rather than by handle lets a pending change outlive the handle that started it
// and be seen through any other handle to the same resource.
std::map<std::u16string, PendingChange> g_pending;  // by lower-case resource name

VqClusterObject* Track(VqClusterObject* object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_objects.insert(object);
  return object;
}

// Returns null for a null, unknown or closed handle and for one of another kind. The set lookup
// must come before the kind test, because only a pointer found in the set may be dereferenced. The
// lock ends with this call, so callers must not close a handle that another thread is still using.
VqClusterObject* Find(VqClusterObject* handle, VqClusterObject::Kind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!handle || g_objects.count(handle) == 0 || handle->kind != kind) return nullptr;
  return handle;
}

// The test and the erase share one lock, so when a handle is closed twice only the first close
// reaches the delete. The delete runs after the lock is released because it may drop the last
// reference to the lab and tear down the whole model.
bool Untrack(VqClusterObject* handle, VqClusterObject::Kind kind) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!handle || g_objects.count(handle) == 0 || handle->kind != kind) return false;
    g_objects.erase(handle);
  }
  delete handle;
  return true;
}

// Names are compared without case and the first match wins. The result points into the cluster's
// own list, so it is valid only while the model is.
const ClusterResource* ResourceNamed(const vq::lab::Cluster& cluster, std::u16string_view name) {
  for (const ClusterResource& resource : cluster.resources) {
    if (EqualsNoCase(resource.name, name)) return &resource;
  }
  return nullptr;
}

// The new handle takes its own share of the lab, so the handle it came from may be closed first.
HRESOURCE NewResourceHandle(const VqClusterObject& from, const ClusterResource* resource) {
  auto* object = new VqClusterObject;
  object->kind = VqClusterObject::Kind::kResource;
  object->lab = from.lab;
  object->cluster = from.cluster;
  object->resource = resource;
  return Track(object);
}

// Copies text into a buffer of *cch characters (terminator included); sets
// *cch to the length. False (and the length needed) when it does not fit.
bool CopyText(const std::u16string& text, LPWSTR buffer, LPDWORD cch) {
  if (!cch) return true;
  // The test is <= because the terminator needs a place too: a text of 5 characters needs *cch of
  // at least 6. The length reported back is 5 either way, so a caller that retries must add one.
  if (!buffer || *cch <= text.size()) {
    *cch = static_cast<DWORD>(text.size());
    return false;
  }
  // *cch is still the buffer's capacity here, so the copy has to come before it is overwritten
  // with the length.
  VqWcsCopy(buffer, *cch, text.c_str());
  *cch = static_cast<DWORD>(text.size());
  return true;
}

// Unlike CopyText, sizes here are in bytes and include the terminator: a name of 4 characters
// needs (4 + 1) * 2 = 10. The needed size is reported on failure as well, so a call with a null
// buffer serves to ask for it.
DWORD AnswerText(const std::u16string& text, LPVOID out, DWORD outSize, LPDWORD bytesReturned) {
  const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  if (bytesReturned) *bytesReturned = needed;
  if (!out || outSize < needed) return ERROR_MORE_DATA;
  VqWcsCopy(static_cast<char16_t*>(out), outSize / sizeof(char16_t), text.c_str());
  return ERROR_SUCCESS;
}

// A missing parameter and an empty one both give an empty string, and NetworkName treats them
// alike.
std::u16string ParameterText(const ClusterResource& resource, std::u16string_view name) {
  for (const vq::lab::RegistryValue& value : resource.parameters) {
    if (EqualsNoCase(value.name, name)) return value.text;
  }
  return std::u16string();
}

// The network name of a Network Name resource, or of the first one it
// depends on (at any depth).
bool NetworkName(const vq::lab::Cluster& cluster, const ClusterResource& resource, std::u16string* name,
                 int depth = 0) {
  if (EqualsNoCase(resource.type, u"Network Name")) {
    *name = ParameterText(resource, u"Name");
    // Without a Name parameter the resource's own name stands in, so a Network Name resource
    // always counts as found.
    if (name->empty()) *name = resource.name;
    return true;
  }
  // Ends the recursion when dependencies form a circle, such as two resources that depend on each
  // other. The type is tested before the depth, so a resource at depth 17 can still match but its
  // dependencies are not followed.
  if (depth > 16) return false;
  // The search goes depth first in listed order, so a network name deep below the first dependency
  // wins over one that is the second dependency itself. Dependencies that name no resource are
  // skipped.
  for (const std::u16string& dependency : resource.dependencies) {
    const ClusterResource* next = ResourceNamed(cluster, dependency);
    if (next && NetworkName(cluster, *next, name, depth + 1)) return true;
  }
  return false;
}

DWORD ChangeState(HRESOURCE handle, bool online) {
  VqClusterObject* object = Find(handle, VqClusterObject::Kind::kResource);
  if (!object) return ERROR_INVALID_HANDLE;
  const ClusterResource& resource = *object->resource;
  const int32_t target = online ? vq::lab::kResourceOnline : vq::lab::kResourceOffline;
  const StateChange& change = online ? resource.online : resource.offline;
  const std::u16string key = vq::lab::LowerCase(resource.name);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending.erase(key);
  }
  if (object->lab->ResourceState(resource) == target) return ERROR_SUCCESS;
  switch (change.mode) {
    case StateChange::Mode::kFail: return change.error;
    case StateChange::Mode::kImmediate: object->lab->SetResourceState(resource, target); return ERROR_SUCCESS;
    case StateChange::Mode::kPending: {
      PendingChange pending;
      pending.pendingState = online ? vq::lab::kResourceOnlinePending : vq::lab::kResourceOfflinePending;
      pending.target = target;
      pending.atPoll = change.atPoll;
      std::lock_guard<std::mutex> lock(g_mutex);
      g_pending[key] = pending;
      return ERROR_IO_PENDING;
    }
  }
  return ERROR_INVALID_STATE;
}

}  // namespace

HCLUSTER OpenCluster(LPCWSTR clusterName) {
  std::shared_ptr<Lab> lab = vq::lab::CurrentLab::Get();
  // A missing lab and a host without a cluster both look to the caller like an unreachable server.
  const vq::lab::Cluster* cluster = lab ? lab->localHost().cluster.get() : nullptr;
  if (!cluster) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  // A null or empty name means the local cluster. Otherwise the cluster's name, the local server's
  // name or a node's name is accepted, and all of them lead to the same cluster.
  if (clusterName && *clusterName) {
    const std::u16string_view name = VqWideView(clusterName);
    bool known = EqualsNoCase(cluster->name, name) || EqualsNoCase(lab->localServer().name, name);
    for (const std::u16string& node : cluster->nodes) known = known || EqualsNoCase(node, name);
    if (!known) {
      SetLastError(RPC_S_SERVER_UNAVAILABLE);
      return nullptr;
    }
  }
  auto* object = new VqClusterObject;
  object->kind = VqClusterObject::Kind::kCluster;
  object->lab = lab;
  object->cluster = cluster;
  return Track(object);
}

BOOL CloseCluster(HCLUSTER cluster) {
  if (!Untrack(cluster, VqClusterObject::Kind::kCluster)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Copies the requested names up front, so indexes stay stable and the enumeration does not need
// the cluster handle to remain open. With 2 nodes and 3 resources and both types asked for,
// indexes 0 and 1 are nodes and 2 to 4 resources. Other type bits add nothing, which may leave the
// enumeration empty.
HCLUSENUM ClusterOpenEnum(HCLUSTER handle, DWORD type) {
  VqClusterObject* cluster = Find(handle, VqClusterObject::Kind::kCluster);
  if (!cluster) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (VqAdminHasFault(AdminFault::kClusterOpenEnum)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* object = new VqClusterObject;
  object->kind = VqClusterObject::Kind::kEnumeration;
  object->lab = cluster->lab;
  object->cluster = cluster->cluster;
  // Nodes first, then resources.
  if (type & CLUSTER_ENUM_NODE) {
    for (const std::u16string& node : cluster->cluster->nodes) {
      object->names.push_back(node);
      object->types.push_back(CLUSTER_ENUM_NODE);
    }
  }
  if (type & CLUSTER_ENUM_RESOURCE) {
    for (const ClusterResource& resource : cluster->cluster->resources) {
      object->names.push_back(resource.name);
      object->types.push_back(CLUSTER_ENUM_RESOURCE);
    }
  }
  return Track(object);
}

DWORD ClusterEnum(HCLUSENUM handle, DWORD index, LPDWORD type, LPWSTR name, LPDWORD cchName) {
  VqClusterObject* enumeration = Find(handle, VqClusterObject::Kind::kEnumeration);
  if (!enumeration) return ERROR_INVALID_HANDLE;
  if (index >= enumeration->names.size()) return ERROR_NO_MORE_ITEMS;
  // Set before the name is copied, so the type is known even when the call returns ERROR_MORE_DATA
  // and the same index is asked for again with a larger buffer.
  if (type) *type = enumeration->types[index];
  if (!cchName) return ERROR_INVALID_PARAMETER;
  return CopyText(enumeration->names[index], name, cchName) ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

DWORD ClusterCloseEnum(HCLUSENUM handle) {
  return Untrack(handle, VqClusterObject::Kind::kEnumeration) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

HRESOURCE OpenClusterResource(HCLUSTER handle, LPCWSTR resourceName) {
  VqClusterObject* cluster = Find(handle, VqClusterObject::Kind::kCluster);
  // A null name is reported as an invalid handle too, and both are checked before the fault is
  // applied.
  if (!cluster || !resourceName) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (VqAdminHasFault(AdminFault::kClusterOpenResource)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const ClusterResource* resource = ResourceNamed(*cluster->cluster, VqWideView(resourceName));
  if (!resource) {
    SetLastError(ERROR_RESOURCE_NOT_FOUND);
    return nullptr;
  }
  return NewResourceHandle(*cluster, resource);
}

BOOL CloseClusterResource(HRESOURCE resource) {
  if (!Untrack(resource, VqClusterObject::Kind::kResource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD ClusterResourceControl(HRESOURCE handle, HNODE /*node*/, DWORD controlCode, LPVOID /*inBuffer*/, DWORD /*inSize*/,
                             LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned) {
  VqClusterObject* object = Find(handle, VqClusterObject::Kind::kResource);
  if (!object) return ERROR_INVALID_HANDLE;
  const ClusterResource& resource = *object->resource;
  switch (controlCode) {
    case CLUSCTL_RESOURCE_GET_NAME: return AnswerText(resource.name, outBuffer, outSize, bytesReturned);
    case CLUSCTL_RESOURCE_GET_RESOURCE_TYPE: return AnswerText(resource.type, outBuffer, outSize, bytesReturned);
    case CLUSCTL_RESOURCE_GET_NETWORK_NAME: {
      std::u16string name;
      if (!NetworkName(*object->cluster, resource, &name)) return ERROR_DEPENDENCY_NOT_FOUND;
      return AnswerText(name, outBuffer, outSize, bytesReturned);
    }
    default: return ERROR_INVALID_FUNCTION;
  }
}

CLUSTER_RESOURCE_STATE GetClusterResourceState(HRESOURCE handle, LPWSTR nodeName, LPDWORD cchNodeName, LPWSTR groupName,
                                               LPDWORD cchGroupName) {
  VqClusterObject* object = Find(handle, VqClusterObject::Kind::kResource);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ClusterResourceStateUnknown;
  }
  const ClusterResource& resource = *object->resource;
  int32_t state = object->lab->ResourceState(resource);
  bool reachedTarget = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_pending.find(vq::lab::LowerCase(resource.name));
    if (it != g_pending.end()) {
      PendingChange& pending = it->second;
      ++pending.polls;
      if (pending.atPoll != 0 && pending.polls >= pending.atPoll) {
        state = pending.target;
        reachedTarget = true;
        g_pending.erase(it);
      } else {
        state = pending.pendingState;
      }
    }
  }
  if (reachedTarget) object->lab->SetResourceState(resource, state);
  const bool nodeFits = !nodeName || CopyText(resource.ownerNode, nodeName, cchNodeName);
  const bool groupFits = !groupName || CopyText(resource.group, groupName, cchGroupName);
  if (!nodeFits || !groupFits) {
    SetLastError(ERROR_MORE_DATA);
    return ClusterResourceStateUnknown;
  }
  return state;
}

DWORD OnlineClusterResource(HRESOURCE resource) { return ChangeState(resource, true); }

DWORD OfflineClusterResource(HRESOURCE resource) { return ChangeState(resource, false); }

HKEY GetClusterResourceKey(HRESOURCE handle, REGSAM access) {
  VqClusterObject* object = Find(handle, VqClusterObject::Kind::kResource);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The first fault refuses every open, the second only a request for exactly KEY_ALL_ACCESS, so a
  // caller that retries with narrower access can still succeed.
  if (VqAdminHasFault(AdminFault::kClusterResourceKey) ||
      (VqAdminHasFault(AdminFault::kClusterResourceKeyFullAccess) && access == KEY_ALL_ACCESS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HKEY key = new VqRegistryKey;
  key->path = u"Cluster\\Resources\\" + object->resource->name;
  key->resource = object->resource;
  key->values.push_back({u"Name", vq::lab::RegistryValue::Type::kString, object->resource->name, 0});
  key->values.push_back({u"Type", vq::lab::RegistryValue::Type::kString, object->resource->type, 0});
  std::lock_guard<std::mutex> lock(g_mutex);
  g_keys.insert(key);
  return key;
}

LONG ClusterRegOpenKey(HKEY key, LPCWSTR subKey, REGSAM /*access*/, PHKEY result) {
  if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  // Held from the lookup to the insert, so the parent key cannot be closed and deleted while its
  // path and resource are read.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!key || g_keys.count(key) == 0) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  // The only subkey is Parameters directly below a resource's key. The path test keeps a
  // Parameters key from having a Parameters subkey of its own.
  if (!subKey || !EqualsNoCase(VqWideView(subKey), u"Parameters") || !key->resource ||
      key->path.find(u"\\Parameters") != std::u16string::npos) {
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  }
  HKEY parameters = new VqRegistryKey;
  parameters->path = key->path + u"\\Parameters";
  parameters->resource = key->resource;
  parameters->values = key->resource->parameters;
  g_keys.insert(parameters);
  *result = parameters;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG ClusterRegQueryValue(HKEY key, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!key || g_keys.count(key) == 0) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  if (VqAdminHasFault(AdminFault::kClusterRegQueryValue)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  return VqQueryRegistryValue(key->values, valueName, type, data, cbData);
}

LONG ClusterRegCloseKey(HKEY key) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the call that actually removes the key from the set goes on to delete it. A second
    // close gets ERROR_INVALID_HANDLE.
    if (!key || g_keys.erase(key) == 0) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  delete key;
  return static_cast<LONG>(ERROR_SUCCESS);
}

// Looks only at direct dependencies, unlike NetworkName, and returns the first one of the given
// type. The caller owns the new handle and must close it with CloseClusterResource.
HRESOURCE ResUtilGetResourceDependency(HANDLE self, LPCWSTR resourceType) {
  VqClusterObject* object = Find(static_cast<VqClusterObject*>(self), VqClusterObject::Kind::kResource);
  if (!object || !resourceType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string_view type = VqWideView(resourceType);
  for (const std::u16string& dependency : object->resource->dependencies) {
    const ClusterResource* resource = ResourceNamed(*object->cluster, dependency);
    if (resource && EqualsNoCase(resource->type, type)) return NewResourceHandle(*object, resource);
  }
  SetLastError(ERROR_RESOURCE_NOT_FOUND);
  return nullptr;
}

// Changes dropped here never reach their target, and the resources keep the state the lab holds
// for them.
void VqClusterResetPending() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pending.clear();
}

// Counts open registry keys along with cluster, enumeration and resource handles, so a result
// above zero after all work is done means that something was not closed.
size_t VqClusterOpenHandleCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_objects.size() + g_keys.size();
}
