#include "Platform/Win32/PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

std::FILE* VqOpenPrivateFile(const std::string& path, const char* mode) {
  int flags = O_CLOEXEC;
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    default: flags |= update ? O_RDWR : O_RDONLY; break;
  }
  int fd = ::open(path.c_str(), flags, kVqPrivateFileMode);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}
