#include "ExchangeBackup/ExchangeAdmin/ESEHelper.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/ClusterExchManager.h"
#include "Platform/Admin/ComputerName.h"
#include "Platform/Admin/HostLookup.h"
#include "Platform/Admin/MachineEnvironment.h"
#include "Platform/Admin/MachineLibrary.h"
#include "Platform/Admin/Registry.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"

namespace ESE {

namespace {

// A NetBIOS computer name has at most 15 characters; the sixteenth place holds the terminator.
constexpr DWORD kServerNameChars = 16;
constexpr DWORD kEnvironmentChars = 32767;
const char16_t kBackupRestoreKey[] = u"SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\DLLPaths";
const char16_t kBackupClientValue[] = u"esebcli2";
const char16_t kBackupClientFile[] = u"esebcli2.dll";

// Null and INVALID_HANDLE_VALUE both count as not loaded, so neither is passed to Free or replaces
// a library already held.
bool IsUsableModule(HMODULE module) { return module != nullptr && module != INVALID_HANDLE_VALUE; }

// The registry value naming the backup client library; false when it is
// missing. The text is read whole and always terminated.
bool ReadRegistryPath(std::u16string* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBackupRestoreKey, 0, KEY_READ, &key) != static_cast<LONG>(ERROR_SUCCESS)) {
    return false;
  }
  DWORD type = 0;
  DWORD size = 0;
  bool read =
      RegQueryValueExW(key, kBackupClientValue, nullptr, &type, nullptr, &size) == static_cast<LONG>(ERROR_SUCCESS);
  if (read) {
    std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, 0);
    read = RegQueryValueExW(key, kBackupClientValue, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) ==
           static_cast<LONG>(ERROR_SUCCESS);
    if (read) *path = buffer.data();
  }
  RegCloseKey(key);
  return read;
}

// The machine's variable; false when it is not set (or does not fit the
// buffer of 32,767 characters).
bool ReadVariable(const char16_t* name, std::u16string* value) {
  value->clear();
  std::vector<char16_t> buffer(kEnvironmentChars, 0);
  // A length of zero can mean an empty variable or a missing one. Only the last error tells them
  // apart, so an old error must not be left standing before the call.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = VqGetMachineEnvironmentVariableW(name, buffer.data(), kEnvironmentChars);
  if (length >= kEnvironmentChars) return false;
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  *value = buffer.data();
  return true;
}

bool IsVariableSet(const char16_t* name) {
  std::u16string value;
  return ReadVariable(name, &value);
}

}  // namespace

CESEHelper::CESEHelper(bool load) : m_load(load) {
  if (m_load) LoadBackupClient();
}

// The library is given back whoever loaded it: the constructor, or a restore
// caller's LoadBackupClient on a wrapper made with load false.
CESEHelper::~CESEHelper() {
  if (IsUsableModule(m_library)) LibraryLoader::Free(m_library);
  delete[] m_serverName;
}

WCHAR* CESEHelper::GetServerName() {
  if (m_load) return m_serverName;
  delete[] m_serverName;
  m_serverName = new (std::nothrow) WCHAR[kServerNameChars];
  if (!m_serverName) return nullptr;
  m_serverName[0] = 0;

  CClusterExchManager cluster;
  cluster.Refresh();
  if (cluster.IsLocalOwner()) {
    VqWcsCopy(m_serverName, kServerNameChars, cluster.GetVirtualServerName().c_str());
    return m_serverName;
  }
  DWORD size = kServerNameChars;
  if (!GetComputerNameExW(ComputerNameNetBIOS, m_serverName, &size)) {
    delete[] m_serverName;
    m_serverName = nullptr;
  }
  return m_serverName;
}

// True means that the library is loaded, not that both entry points were found; IsLocalNode tests
// those itself. A library loaded earlier stays in place, with its entry points, until a new one
// has loaded.
bool CESEHelper::LoadBackupClient() {
  HMODULE module = nullptr;
  std::u16string path;
  if (ReadRegistryPath(&path)) module = VqLoadMachineLibraryW(path.c_str());
  // Reached when the registry value is missing and also when it names a file that does not load.
  if (!IsUsableModule(module)) {
    std::u16string folder;
    if (!ReadVariable(u"ExchangeInstallPath", &folder) || folder.empty()) {
      if (!ReadVariable(u"EXCHICONS", &folder)) return false;
    }
    const size_t separator = folder.find_last_of(u"\\/");
    if (separator == std::u16string::npos) return false;
    path = folder.substr(0, separator + 1) + kBackupClientFile;
    module = VqLoadMachineLibraryW(path.c_str());
    if (!IsUsableModule(module)) return false;
  }
  // A second load replaces the first; its reference is given back.
  if (IsUsableModule(m_library)) LibraryLoader::Free(m_library);
  m_library = module;
  m_getNodes = reinterpret_cast<PFN_HrESEBackupRestoreGetNodes>(LibraryLoader::GetProc(m_library, VQ_ESE_GET_NODES));
  m_freeNodes = reinterpret_cast<PFN_ESEBackupRestoreFreeNodes>(LibraryLoader::GetProc(m_library, VQ_ESE_FREE_NODES));
  return true;
}

// Nothing is loaded here; the traces are enough. The registry value and EXCHICONS count even when
// empty, but ExchangeInstallPath must hold text.
bool CESEHelper::IsExchangePresent() {
  std::u16string path;
  if (ReadRegistryPath(&path)) return true;
  std::u16string installPath;
  if (ReadVariable(u"ExchangeInstallPath", &installPath) && !installPath.empty()) return true;
  return IsVariableSet(u"EXCHICONS");
}

bool CESEHelper::IsLocalNode() {
  if (!m_load) return IsExchangePresent();
  if (!m_getNodes || !m_freeNodes) return false;
  char16_t server[] = u"127.0.0.1";
  BACKUP_NODE_TREE* tree = nullptr;
  if (m_getNodes(server, &tree) != S_OK) return false;
  bool found = false;
  WCHAR computer[kServerNameChars] = {};
  DWORD size = kServerNameChars;
  if (GetComputerNameExW(ComputerNameNetBIOS, computer, &size)) {
    // The walk begins below the root, so the root's own name is not compared; a null tree gives no
    // pass at all.
    for (const BACKUP_NODE_TREE* node = tree ? tree->pChildNode : nullptr; node && !found; node = node->pChildNode) {
      found = node->wszName && VqWcsICmp(node->wszName, computer) == 0;
    }
  }
  // Freed only after the comparison, because the names are read from the tree's nodes; this also
  // runs when the computer name could not be had.
  m_freeNodes(tree);
  return found;
}

// Compares addresses rather than names, so an alias of this computer matches too. One common
// address is enough; if either name fails to resolve, the answer is false.
bool CESEHelper::IsLocalHost(const WCHAR* name) {
  if (!name) return false;
  WCHAR computer[kServerNameChars] = {};
  DWORD size = kServerNameChars;
  if (!GetComputerNameExW(ComputerNameNetBIOS, computer, &size)) return false;
  std::vector<uint32_t> local;
  std::vector<uint32_t> given;
  if (!VqResolveHostAddresses(VqWideToAnsi(VqWideView(computer)), &local)) return false;
  if (!VqResolveHostAddresses(VqWideToAnsi(VqWideView(name)), &given)) return false;
  for (uint32_t address : given) {
    if (std::find(local.begin(), local.end(), address) != local.end()) return true;
  }
  return false;
}

}  // namespace ESE
