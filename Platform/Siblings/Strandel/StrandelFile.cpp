/*
 * Carries out reads, writes, seeks and length changes on one POSIX descriptor that the object owns
 * and closes when destroyed. Read, Write and SetEnd all work from the descriptor's own file
 * position, which Seek moves. System errors are turned into Win32 numbers and also stored as the
 * last error.
 */
#include "Platform/Siblings/Strandel/StrandelFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Siblings/Strandel/CloudBucket.h"
#include "Platform/Win32/LastError.h"

namespace {
vq::ErrorCode Failure(DWORD error) {
  SetLastError(error);
  return error;
}
}  // namespace

CStrandelFile::~CStrandelFile() {
  if (m_fd >= 0) close(m_fd);
}

vq::ErrorCode CStrandelFile::Release() {
  // fetch_sub returns the count before the decrement, so 1 means the last reference has gone.
  if (m_refs.fetch_sub(1) == 1) delete this;
  return 0;
}

vq::ErrorCode CStrandelFile::Read(void* buffer, DWORD length, DWORD* read) {
  if (buffer == nullptr || read == nullptr) return Failure(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  // One read call may deliver less than asked, so it repeats until the buffer is full or the file
  // ends.
  while (done < length) {
    const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure(strandel::Win32ErrorOf(errno));
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  *read = done;
  return 0;
}

vq::ErrorCode CStrandelFile::Write(const void* data, DWORD length, DWORD* written) {
  if (data == nullptr || written == nullptr) return Failure(ERROR_INVALID_PARAMETER);
  *written = 0;
  uint64_t fitting = 0;
  // The quota is taken for the whole block before a byte goes out, so a block that does not fit is
  // refused entire, with *written at 0.
  if (!strandel::TakeQuota(length, &fitting)) return Failure(ERROR_DISK_FULL);
  DWORD done = 0;
  while (done < length) {
    const ssize_t n = ::write(m_fd, static_cast<const char*>(data) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure(strandel::Win32ErrorOf(errno));
    done += static_cast<DWORD>(n);
  }
  *written = done;
  return 0;
}

vq::ErrorCode CStrandelFile::Seek(LONG offsetLow, LONG offsetHigh, DWORD method, ULONGLONG* newPosition) {
  // Both halves pass through uint32_t so that a negative low half is not sign-extended over the
  // high one: high 0 with low -1 gives 4294967295.
  const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                                              static_cast<uint32_t>(offsetLow));
  const int whence = method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : SEEK_SET;
  const off_t at = lseek(m_fd, static_cast<off_t>(offset), whence);
  if (at < 0) return Failure(strandel::Win32ErrorOf(errno));
  if (newPosition) *newPosition = static_cast<ULONGLONG>(at);
  return 0;
}

vq::ErrorCode CStrandelFile::GetSize(ULONGLONG* size) {
  struct stat st;
  if (size == nullptr) return Failure(ERROR_INVALID_PARAMETER);
  if (fstat(m_fd, &st) != 0) return Failure(strandel::Win32ErrorOf(errno));
  *size = static_cast<ULONGLONG>(st.st_size);
  return 0;
}

vq::ErrorCode CStrandelFile::Flush() { return fdatasync(m_fd) == 0 ? 0 : Failure(strandel::Win32ErrorOf(errno)); }

vq::ErrorCode CStrandelFile::SetEnd() {
  // The current position becomes the file's length; ftruncate can lengthen the file with zeros as
  // well as cut it.
  const off_t at = lseek(m_fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(m_fd, at) != 0) return Failure(strandel::Win32ErrorOf(errno));
  return 0;
}
