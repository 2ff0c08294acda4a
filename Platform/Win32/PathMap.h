// Windows paths to local paths, in one place.
//
//   X:\dir\file        -> $VQ_DRIVE_X/dir/file, or /dir/file without it
//   \\server\share\f   -> <share folder>/f (share table of NetShare.h)
//   \\?\X:\dir         -> as X:\dir
//   \\.\device         -> refused (ERROR_PATH_NOT_FOUND)
//   anything else      -> backslashes turned into slashes
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

struct VqMappedPath {
  std::string local;         // the local path (UTF-8)
  std::u16string shareRoot;  // "\\server\share" for a UNC path, else empty
};

// ERROR_SUCCESS and the mapped path, or a Win32 error number: ERROR_PATH_NOT_FOUND
// for a null, empty or device path, ERROR_BAD_NET_NAME for a share that is not in
// the share table, ERROR_BAD_NETPATH for a malformed UNC path.
DWORD VqMapWindowsPath(const char16_t* path, VqMappedPath* mapped);

// UTF-16 to UTF-8 for the paths of this layer (unpaired surrogates become U+FFFD).
std::string VqPathToUtf8(const std::u16string& text);
