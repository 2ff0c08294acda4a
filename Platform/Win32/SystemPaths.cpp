#include "Platform/Win32/SystemPaths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/WideText.h"

namespace {
DWORD ErrnoToError(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_INVALID_PARAMETER;
  }
}

std::mutex gOverrideMutex;
// Kept apart from the path because an empty override is meaningful: it makes the query fail.
bool gOverridden = false;
std::string gOverridePath;

template <typename Ch>
DWORD CopyOut(const std::basic_string<Ch>& text, Ch* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The size includes the terminator. The text "/a/bc" needs 6; with size 4 the buffer receives
  // "/a/" and a zero, and 4 is returned. Size 0 was refused above, so size - 1 cannot wrap.
  if (text.size() + 1 > size) {
    text.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}
}  // namespace

void VqSetExecutablePathForTest(const char* path) {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  gOverridden = path != nullptr;
  gOverridePath = path ? path : "";
}

std::string VqGetExecutablePath() {
  {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    if (gOverridden) {
      if (gOverridePath.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
      return gOverridePath;
    }
  }
  char exe[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for the zero stored below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    SetLastError(ErrnoToError(errno));
    return std::string();
  }
  exe[n] = 0;
  return exe;
}

std::string VqGetModulePath() { return LibraryLoader::ModulePath(); }

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) {
  // The handle is tested only for null; its value is not looked up.
  std::string path = module ? VqGetModulePath() : VqGetExecutablePath();
  if (path.empty()) {
    // Leaves an empty string for callers that read the buffer without checking the result.
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return CopyOut(VqUtf8ToWide(path), buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  std::string path = module ? VqGetModulePath() : VqGetExecutablePath();
  if (path.empty()) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return CopyOut(path, buffer, size);
}

std::string VqGetTempFolder() {
  const char* dir = getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored. The folder is therefore never empty, which back()
  // requires.
  std::string folder = (dir && dir[0] == '/') ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

DWORD GetTempPathW(DWORD size, char16_t* buffer) {
  std::u16string folder = VqUtf8ToWide(VqGetTempFolder());
  // For "/tmp/" a size of 5 returns 6 and leaves the buffer untouched; a size of 6 returns 5. No
  // last error is set.
  if (!buffer || folder.size() + 1 > size) return static_cast<DWORD>(folder.size() + 1);
  folder.copy(buffer, folder.size());
  buffer[folder.size()] = 0;
  return static_cast<DWORD>(folder.size());
}

BOOL GetDiskFreeSpaceExW(const char16_t* path, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree) {
  if (!path || !path[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct statvfs st;
  if (statvfs(VqWideToUtf8(VqWideView(path)).c_str(), &st) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  // The block counts are in fragment units, with the block size used when that unit is 0. 1000
  // blocks of 4096 give 4096000 bytes; the casts keep the products in 64 bits.
  ULONGLONG unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users, so this can be less than the total
  // free space.
  if (freeToCaller) *freeToCaller = static_cast<ULONGLONG>(st.f_bavail) * unit;
  if (total) *total = static_cast<ULONGLONG>(st.f_blocks) * unit;
  if (totalFree) *totalFree = static_cast<ULONGLONG>(st.f_bfree) * unit;
  return TRUE;
}

BOOL GetVolumeInformationW(const char16_t* rootPath, char16_t* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, char16_t* fileSystemName,
                           DWORD fileSystemNameSize) {
  VqMappedPath mapped;
  DWORD err = VqMapWindowsPath(rootPath, &mapped);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  struct statfs info;
  if (statfs(mapped.local.c_str(), &info) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  const char16_t* name = u"";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x5346544EUL:  // ntfs
    case 0x7366746EUL:  // ntfs3
      name = u"NTFS";
      break;
    case 0x4D44UL: name = u"FAT"; break;
    case 0x2011BAB0UL: name = u"exFAT"; break;
    // Other file systems keep the empty name, and the call still succeeds.
    default: break;
  }
  const size_t length = std::char_traits<char16_t>::length(name);
  // Checked before anything is written, so a failed call leaves all outs unchanged. "NTFS" needs a
  // size of 5, and even the empty name needs 1.
  if (fileSystemName != nullptr && length + 1 > fileSystemNameSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (fileSystemName != nullptr) std::char_traits<char16_t>::copy(fileSystemName, name, length + 1);
  if (volumeName != nullptr && volumeNameSize > 0) volumeName[0] = 0;
  if (serialNumber != nullptr) *serialNumber = 0;
  if (maxComponentLength != nullptr) *maxComponentLength = static_cast<DWORD>(info.f_namelen);
  if (fileSystemFlags != nullptr) *fileSystemFlags = 0;
  return TRUE;
}
