/*
 * Serves registry calls from the current lab's local host. Opening builds one normalised full path
 * from the root and subkey, matches it against the declared keys and hands out a heap object
 * holding a copy of the values. Queries then read that copy and no longer consult the lab. Each
 * handle is entered in a shared set on opening and leaves it on closing, where the object is
 * deleted.
 */
#include "Platform/Admin/Registry.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Admin/AdminFaults.h"
#include "Platform/Admin/RegistryKeyObject.h"
#include "Platform/Admin/RegistryValueCopy.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Win32/WideText.h"

using vq::lab::EqualsNoCase;

namespace {

// Guards g_open, not the key objects that its entries point to.
std::mutex g_mutex;
// A handle must be found here before it is dereferenced or deleted, so a stray or closed value
// gives ERROR_INVALID_HANDLE.
std::set<HKEY> g_open;

// "HKLM\..." and "HKEY_LOCAL_MACHINE\..." name the same key; separators are
// single backslashes without one at the end.
std::u16string Normalise(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  // The character after the prefix is checked so that "HKLMX\A" is not taken for the root:
  // "HKLM\A" becomes "HKEY_LOCAL_MACHINE\A".
  if (path.size() >= 4 && EqualsNoCase(path.substr(0, 4), u"HKLM") && (path.size() == 4 || path[4] == u'\\')) {
    path = u"HKEY_LOCAL_MACHINE" + path.substr(4);
  }
  return path;
}

bool IsOpen(HKEY key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_open.count(key) != 0;
}

}  // namespace

LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  if (VqAdminHasFault(AdminFault::kRegistryOpen)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  std::u16string base;
  if (root == HKEY_LOCAL_MACHINE) {
    base = u"HKEY_LOCAL_MACHINE";
  } else if (root && IsOpen(root)) {
    base = root->path;
  } else {
    return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  const std::u16string sub = subKey ? std::u16string(VqWideView(subKey)) : std::u16string();
  const std::u16string path = Normalise(sub.empty() ? base : base + u"\\" + sub);

  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  if (!lab) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  const vq::lab::RegistryKey* found = nullptr;
  // The root opens even when the lab declares no keys under it.
  bool exists = path == u"HKEY_LOCAL_MACHINE";
  for (const vq::lab::RegistryKey& key : lab->localHost().registry) {
    const std::u16string keyPath = Normalise(key.path);
    if (EqualsNoCase(keyPath, path)) {
      found = &key;
      exists = true;
    } else if (keyPath.size() > path.size() && keyPath[path.size()] == u'\\' &&
               EqualsNoCase(keyPath.substr(0, path.size()), path)) {
      exists = true;  // a key on the way to a declared one
    }
  }
  if (!exists) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  // A key known only as a parent opens without values: with just "HKEY_LOCAL_MACHINE\A\B"
  // declared, opening "HKLM\A" succeeds and each query on it gives ERROR_FILE_NOT_FOUND.
  HKEY key = new VqRegistryKey{path, found ? found->values : std::vector<vq::lab::RegistryValue>()};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open.insert(key);
  }
  *result = key;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  if (!key || !IsOpen(key)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  return VqQueryRegistryValue(key->values, valueName, type, data, cbData);
}

LONG RegCloseKey(HKEY key) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The erase decides who deletes: of two threads closing the same handle, one removes the entry
    // and the other gets the error.
    if (!key || g_open.erase(key) == 0) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  delete key;
  return static_cast<LONG>(ERROR_SUCCESS);
}
