#include "Platform/Lab/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vq::lab {

namespace {

// Closes the descriptor at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool WholeFile::Read(const std::string& path, std::string* bytes) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  std::string read(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0), '\0');
  size_t have = 0;
  for (;;) {
    // A file that grew since its size was taken is read to its end.
    if (have == read.size()) read.resize(read.size() + 4096);
    const ssize_t got = ::read(file.get(), &read[have], read.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  read.resize(have);
  *bytes = std::move(read);
  return true;
}

}  // namespace vq::lab
