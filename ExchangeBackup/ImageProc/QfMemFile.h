// File kind 2: a file in memory, grown in blocks of 0x80000 bytes that never
// move once written. Its content lives until Close. Open needs no path.
#pragma once

#include <vector>

#include "ExchangeBackup/ImageProc/QfFile.h"

class CQfMemFile : public CQfFile {
 public:
  static constexpr uint32_t kBlockSize = 0x80000;

  CQfMemFile() = default;
  ~CQfMemFile() override;

  vq::ErrorCode Open(const char16_t*) override { return 0; }
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read) override;
  vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written) override;
  // A target beyond the size or before the start is refused (kind 9).
  vq::ErrorCode Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) override;
  vq::ErrorCode Flush() override { return 0; }
  vq::ErrorCode Close() override;
  uint64_t GetSize() override { return m_size; }
  vq::ErrorCode SetEnd() override { return 0; }

  uint64_t Position() const { return m_position; }

 private:
  std::vector<uint8_t*> m_blocks;
  uint64_t m_position = 0;
  uint64_t m_size = 0;
};
