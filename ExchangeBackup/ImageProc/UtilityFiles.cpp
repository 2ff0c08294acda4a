// The two file-system tests of the engine's utilities, through the file layer
// of the platform (Windows paths mapped to local ones).
#include <string>

#include "ExchangeBackup/ImageProc/Utility.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideText.h"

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
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsNtfsVolume(const char16_t* path) {
  if (path == nullptr || path[0] == 0 || VqWcsLen(path) + 1 > 260) return false;
  std::u16string root = vq::VolumeRootOf(path);
  char16_t name[32] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, 32)) return false;
  return name[0] != 0 && VqWcsICmp(name, u"NTFS") == 0;
}
