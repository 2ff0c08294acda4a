#include "Platform/Win32/LibraryLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Win32/LastError.h"

namespace {

// Its address lies inside this shared object, which lets dladdr1 name the object.
void AnchorInThisObject() {}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // An unresolvable path is returned unchanged.
  if (!path.empty() && realpath(path.c_str(), resolved)) return resolved;
  return path;
}

std::string FindOwnPath() {
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&AnchorInThisObject), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) &&
      map && map->l_name && map->l_name[0]) {
    return RealPath(map->l_name);
  }
  // The main program itself.
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  exe[n] = 0;
  return exe;
}

const size_t kMaxName = 255;

}  // namespace

const std::string& LibraryLoader::ModulePath() {
  static const std::string path = FindOwnPath();
  return path;
}

const std::string& LibraryLoader::ModuleFolder() {
  static const std::string folder = [] {
    const std::string& p = ModulePath();
    size_t cut = p.find_last_of('/');
    if (cut == std::string::npos) return std::string(".");
    return cut == 0 ? std::string("/") : p.substr(0, cut);
  }();
  return folder;
}

bool LibraryLoader::IsBareName(const char* name) {
  if (!name || !name[0]) return false;
  // Looks at 256 characters at most, enough to see that a name is too long.
  size_t n = strnlen(name, kMaxName + 1);
  if (n > kMaxName) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

HMODULE LibraryLoader::Load(const char* name) { return LoadFrom(ModuleFolder(), name); }

HMODULE LibraryLoader::LoadFrom(const std::string& folder, const char* name) {
  if (!IsBareName(name) || folder.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  path += ".so";
  // PATH_MAX includes the terminating zero.
  if (path.size() >= PATH_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The path always holds a slash, so dlopen does no search. RTLD_NOW makes unresolved symbols
  // fail here, not at a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return handle;
}

void* LibraryLoader::GetProc(HMODULE module, const char* symbol) {
  if (!module || !symbol) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* address = dlsym(module, symbol);
  if (!address) SetLastError(ERROR_PROC_NOT_FOUND);
  return address;
}

bool LibraryLoader::Free(HMODULE module) { return module && dlclose(module) == 0; }
