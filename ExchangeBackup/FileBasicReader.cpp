#include "ExchangeBackup/FileBasicReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ExchangeBackup/ReaderBuffer.h"
#include "ExchangeBackup/SingletonT.h"
#include "Platform/Win32/WideText.h"

int CFileBasicReader::Init() {
  CReaderBuffer& buffers = CSingletonT<CReaderBuffer>::Instance();
  buffer_ = buffers.GetRecordBuffer();
  if (buffer_ == nullptr) return 0;
  size_ = static_cast<uint32_t>(buffers.GetRecordBufferSize());
  return 1;
}

void CFileBasicReader::Close() {
  buffer_ = nullptr;
  size_ = 0;
  const char16_t* path = CSingletonT<CReaderBuffer>::Instance().GetTempPath();
  if (path != nullptr && path[0] != 0) Delete(path);
}

int CFileBasicReader::Open(const char16_t* name) {
  // Reads always go through the system's cache here; the plain open serves.
  return OpenPlain(name);
}

int CFileBasicReader::OpenPlain(const char16_t* name) {
  if (name == nullptr) return 0;
  CloseHandle();
  fd_ = ::open(VqWideToUtf8(VqWideView(name)).c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0 ? 1 : 0;
}

const uint8_t* CFileBasicReader::Read(uint32_t* count) {
  if (count == nullptr || fd_ < 0 || buffer_ == nullptr) return nullptr;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_, size_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return nullptr;
  *count = static_cast<uint32_t>(n);
  return buffer_;
}

int CFileBasicReader::GetSize(uint64_t* size) const {
  struct stat st;
  if (size == nullptr || fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  *size = static_cast<uint64_t>(st.st_size);
  return 1;
}

void CFileBasicReader::CloseHandle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int CFileBasicReader::Delete(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return 0;
  if (::unlink(VqWideToUtf8(VqWideView(name)).c_str()) == 0 || errno == ENOENT) return 1;
  return 0;
}
