// The optical-media file of the Vessok stand-in: the disc is a local file
// (Windows paths map as everywhere in the platform layer), written in one
// session from its start. The setting VQ_VESSOK_CAPACITY gives the disc's
// size in bytes (unset or 0: no limit); a write beyond it fails with kind
// 0xB and writes nothing.
#pragma once

#include "ExchangeBackup/Siblings/IVqFile.h"

class CVessokFile : public CInterfaceImpl<IVqFile> {
 public:
  static constexpr DWORD kModuleId = 0x13;

  CVessokFile();
  ~CVessokFile() override;

  vq::ErrorCode Open(const char16_t* path, DWORD flags) override;
  vq::ErrorCode Close() override;
  vq::ErrorCode Write(const void* data, DWORD size, DWORD* written) override;

 private:
  HANDLE m_file;
  uint64_t m_written = 0;
  uint64_t m_capacity = 0;
};
