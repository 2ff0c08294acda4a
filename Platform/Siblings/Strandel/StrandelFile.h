// CStrandelFile: one open file of the Strandel stand-in, a local file under
// the bucket folder. Failures answer the Win32 error number itself (and set
// the module's last error): ERROR_DISK_FULL when the quota is used up,
// ERROR_HANDLE_EOF never (a read at the end gives 0 bytes).
#pragma once

#include <atomic>

#include "ExchangeBackup/Siblings/IStrandel.h"

class CStrandelFile : public IStrandelFile {
 public:
  explicit CStrandelFile(int fd) : m_fd(fd) {}

  vq::ErrorCode Release() override;
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read) override;
  vq::ErrorCode Write(const void* data, DWORD length, DWORD* written) override;
  vq::ErrorCode Seek(LONG offsetLow, LONG offsetHigh, DWORD method, ULONGLONG* newPosition) override;
  vq::ErrorCode GetSize(ULONGLONG* size) override;
  vq::ErrorCode Flush() override;
  vq::ErrorCode SetEnd() override;

 protected:
  ~CStrandelFile() override;

 private:
  std::atomic<int> m_refs{1};
  int m_fd;
};
