/*
 * Counts up a decimal number in a file under an exclusive flock, so that processes calling at the
 * same time get different numbers.
 */
#include "Platform/Pipe/SharedCounter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

uint32_t VqNextSharedCount(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return 0;
    }
  }
  // Reading at most 15 bytes leaves a terminating zero for strtoul. An empty file counts as 0 and
  // yields 1.
  char digits[16] = {};
  ssize_t got = ::pread(fd, digits, sizeof(digits) - 1, 0);
  uint32_t number = static_cast<uint32_t>(got > 0 ? std::strtoul(digits, nullptr, 10) : 0) + 1;
  const std::string text = std::to_string(number);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.c_str(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    number = 0;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return number;
}
