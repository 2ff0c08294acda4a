// File kind 3: a write-behind cache of 4 MiB whose full caches go to the
// optical-media module (Vessok, IVqFile). Reading is not supported (kind 1);
// Seek and SetEnd do nothing; the size is the bytes handed on plus the fill.
#pragma once

#include "ExchangeBackup/ImageProc/QfFile.h"

class IVqFile;

class CQfCDCacheFile : public CQfFile {
 public:
  static constexpr uint32_t kCacheSize = 0x400000;

  CQfCDCacheFile();
  // Frees the cache and closes the module's file without writing the cache.
  ~CQfCDCacheFile() override;

  vq::ErrorCode Open(const char16_t* path) override;
  vq::ErrorCode Read(void*, DWORD, DWORD*) override;
  vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written) override;
  vq::ErrorCode Seek(DWORD, LONG, DWORD) override { return 0; }
  vq::ErrorCode Flush() override;
  vq::ErrorCode Close() override;
  uint64_t GetSize() override { return m_handedOn + m_fill; }
  vq::ErrorCode SetEnd() override { return 0; }

  bool HasModuleObject() const { return m_file != nullptr; }

 private:
  IVqFile* m_file = nullptr;
  uint8_t* m_cache = nullptr;
  uint32_t m_cacheSize = kCacheSize;
  uint32_t m_fill = 0;
  uint64_t m_handedOn = 0;
};
