// The two file-system tests of the engine's utilities. They go through the
// file layer of the platform (Windows paths mapped to local ones) where the
// tree has it; a tree without it tests the path as a local path.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <string>

#include "ExchangeBackup/ImageProc/Utility.h"
#include "Platform/Win32/WideText.h"

#if __has_include("Platform/Win32/FileApi.h") && __has_include("Platform/Win32/PathMap.h")
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/PathMap.h"
#define VQ_HAVE_FILE_LAYER 1
#endif

namespace {

bool LocalPath(const char16_t* path, std::string* local) {
#ifdef VQ_HAVE_FILE_LAYER
  VqMappedPath mapped;
  if (VqMapWindowsPath(path, &mapped) != ERROR_SUCCESS) return false;
  *local = mapped.local;
#else
  *local = VqWideToUtf8(VqWideView(path));
#endif
  return !local->empty();
}

// The file-system name of a mounted file system, as the system reports it
// for a volume ("NTFS" for the two NTFS drivers of Linux).
std::u16string FileSystemName(const std::string& local) {
  struct statfs info;
  if (statfs(local.c_str(), &info) != 0) return std::u16string();
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x5346544EUL:  // ntfs
    case 0x7366746EUL:  // ntfs3
      return u"NTFS";
    case 0x4D44UL:
      return u"FAT";
    case 0x2011BAB0UL:
      return u"exFAT";
    default:
      return u"";
  }
}

}  // namespace

namespace vq {

// The root whose volume is asked for: for a path that begins with a
// backslash, the text up to its fourth backslash ("\\server\share"); else the
// first three characters ("C:\").
std::u16string VolumeRootOf(const char16_t* path) {
  std::u16string root(path);
  if (!root.empty() && root[0] == u'\\') {
    int seen = 0;
    for (size_t i = 0; i < root.size(); ++i) {
      if (root[i] == u'\\' && ++seen == 4) {
        root.resize(i);
        break;
      }
    }
    return root;
  }
  return root.substr(0, 3);
}

}  // namespace vq

bool FileExists(const char16_t* path) {
  if (path == nullptr || path[0] == 0) return false;
#ifdef VQ_HAVE_FILE_LAYER
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
#else
  std::string local;
  struct stat st;
  return LocalPath(path, &local) && stat(local.c_str(), &st) == 0;
#endif
}

bool IsNtfsVolume(const char16_t* path) {
  if (path == nullptr || path[0] == 0 || VqWcsLen(path) + 1 > 260) return false;
  std::u16string root = vq::VolumeRootOf(path);
  std::string local;
  if (!LocalPath(root.c_str(), &local)) return false;
  std::u16string name = FileSystemName(local);
  return !name.empty() && VqWcsICmp(name.c_str(), u"NTFS") == 0;
}
