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

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "ExchangeBackup/ImageProc/QfFile.h"
#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CDic;

class CAttDICMgr : public CRefCount {
 public:
  CAttDICMgr();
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

  // Extent tables of closed streams whose blocks may still be in the block
  // pipeline (which fills in their stored lengths and addresses). Each takes
  // its place at the end of the dictionary at once (`offset`), and is written
  // there again once its own blocks are written: CompleteWritten writes and
  // frees every such table from the oldest on (tables finish in the order
  // their blocks were queued), and CompletePending writes all of them, which
  // the caller runs after the pipeline has given every buffer back.
  // On a failure the table stays with the caller.
  vq::ErrorCode AddPending(std::unique_ptr<CDic>* table, UINT64* offset);
  vq::ErrorCode CompleteWritten();
  vq::ErrorCode CompletePending();
  size_t PendingCount() const { return m_pending.size(); }

 private:
  // Appends `length` zero bytes; *offset receives where they start (all ones
  // for a length of 0).
  vq::ErrorCode Reserve(UINT64 length, UINT64* offset);

  CRefPtr<CQfFile> m_file;
  std::deque<std::pair<std::unique_ptr<CDic>, UINT64>> m_pending;
};
