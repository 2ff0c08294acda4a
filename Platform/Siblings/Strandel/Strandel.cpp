#include "Platform/Siblings/Strandel/Strandel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "Platform/Siblings/Strandel/CloudBucket.h"
#include "Platform/Siblings/Strandel/StrandelFile.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/PrivateFile.h"

namespace {
vq::ErrorCode Failure(DWORD error) {
  SetLastError(error);
  return error;
}

// Creates the folders above a file (object keys have no folders of their own).
bool MakeParents(const std::string& path) {
  // The search starts at index 1 to pass over a leading slash: "/a/b/f" makes "/a", then "/a/b",
  // and never "f" itself.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}
}  // namespace

vq::ErrorCode CStrandel::Open(IStrandelFile** file, const char16_t* path, DWORD mode, DWORD flagA, DWORD flagB) {
  if (file == nullptr) return Failure(ERROR_INVALID_PARAMETER);
  *file = nullptr;
  int flags;
  switch (mode) {
    case 6: flags = O_RDONLY; break;
    case 7: flags = O_RDWR | O_CREAT; break;
    case 8: flags = O_RDWR; break;
    case 10: flags = O_RDWR | O_CREAT; break;
    default: return Failure(ERROR_INVALID_PARAMETER);
  }
  if ((mode == 7 && flagA != 1) || (mode == 10 && flagB != 1)) return Failure(ERROR_INVALID_PARAMETER);
  const std::string local = strandel::LocalPathOf(path);
  if (local.empty()) return Failure(ERROR_PATH_NOT_FOUND);
  if ((flags & O_CREAT) != 0 && !MakeParents(local)) return Failure(strandel::Win32ErrorOf(errno));
  const int fd = ::open(local.c_str(), flags | O_CLOEXEC, kVqPrivateFileMode);
  if (fd < 0) return Failure(strandel::Win32ErrorOf(errno));
  CStrandelFile* opened = new (std::nothrow) CStrandelFile(fd);
  if (opened == nullptr) {
    close(fd);
    return Failure(ERROR_NOT_ENOUGH_MEMORY);
  }
  *file = opened;
  return 0;
}
