// CAttDICMgr: the attribute dictionary of an open image.
//
// The dictionary holds the extent tables of all streams closed in a backup,
// each a run of 20-byte extent records at the offset that its stream record
// names:
//
//   +0  u32  stored length (plain length, or the compressed length when
//            compression made the block smaller)
//   +4  u64  image address of the stored block
//   +12 u64  CRC-64 of the plain block
//
// While an image is open the dictionary lives in a memory file.
#pragma once

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"
#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/ImageProc/QfFile.h"

class CAttDICMgr : public CRefCount {
 public:
  CAttDICMgr() = default;
  ~CAttDICMgr() override;

  vq::ErrorCode Open(DWORD fileKind);
  // Writes at *offset, or at the end of the dictionary with `append` set
  // (then *offset receives where the data went).
  vq::ErrorCode Write(const void* data, DWORD length, DWORD* written, UINT64* offset, BOOL append);
  // Reads up to `length` bytes, fewer at the end (0 at the end itself).
  vq::ErrorCode Read(UINT64 offset, void* buffer, DWORD length, DWORD* read);
  UINT64 GetSize();
  vq::ErrorCode Close();
  CQfFile* File() const { return m_file.Get(); }

 private:
  CRefPtr<CQfFile> m_file;
};
