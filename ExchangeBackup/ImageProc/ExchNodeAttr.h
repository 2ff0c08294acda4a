// CExchNodeAttr: one open data stream of a node.
//
// Writing: data is cut into blocks of 0x40000 bytes; each block's CRC-64 is
// compared with the extent record at the same index of the stream's base (an
// incremental or differential backup): an equal block is not written again
// and its record keeps the base's address; any other block goes to the block
// pipeline, which later fills in the record's stored length and address.
// Closing saves the extent table into the attribute dictionary and leaves a
// stream record in the owner node.
//
// Reading: blocks are loaded through the volume set by their extent records
// and each block's CRC-64 is checked before any byte of it is handed out.
#pragma once

#include <memory>

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"
#include "ExchangeBackup/ImageProc/AttDICMgr.h"
#include "ExchangeBackup/ImageProc/Dic.h"
#include "ExchangeBackup/ImageProc/ExchNode.h"
#include "ExchangeBackup/ImageProc/RefCount.h"

class CExchImgVolMgr;

// Called after each visited block: (argument, plain block length, 0); a
// non-zero result stops the walk with that result.
typedef DWORD (*VisitBlockCallback)(void* argument, DWORD length, DWORD reserved);

class CExchNodeAttr : public CRefCount {
 public:
  static const DWORD kBlockSize = 0x40000;

  CExchNodeAttr(CRefPtr<CExchNode> owner, const ExchStreamRecord& record, DWORD changed, CExchImgVolMgr* volumes,
                CRefPtr<CAttDICMgr> baseDic, CRefPtr<CAttDICMgr> dic);
  ~CExchNodeAttr() override;

  vq::ErrorCode Open();
  vq::ErrorCode Write(const void* data, DWORD length);
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read);
  vq::ErrorCode Seek(UINT64 offset, DWORD origin, UINT64* position);
  vq::ErrorCode VisitBlocks(VisitBlockCallback callback, void* argument, DWORD interval, DWORD* counter);
  vq::ErrorCode Close(DWORD* changed, DWORD skip);

  const ExchStreamRecord& Record() const { return m_record; }
  // Null once Close handed the table to the attribute dictionary.
  const CDic* Extents() const { return m_extents.get(); }
  // Closed streams whose blocks are still in flight leave their extent
  // tables with the attribute dictionary (CAttDICMgr::AddPending); after this
  // many, a close waits for the pipeline and writes them all.
  static const size_t kMaxPendingTables = 64;

 private:
  vq::ErrorCode FlushBlock();
  vq::ErrorCode LoadBlock(DWORD index);
  void WaitForPipeline();
  // Blocks of a stream of `length` bytes, without overflow for any length.
  UINT64 BlockCount(UINT64 length) const { return length / kBlockSize + (length % kBlockSize != 0 ? 1 : 0); }

  CRefPtr<CExchNode> m_owner;
  ExchStreamRecord m_record;
  UINT64 m_position = 0;
  std::unique_ptr<CDic> m_extents;
  DWORD m_blockIndex = 0;
  std::unique_ptr<BYTE[]> m_buffer;
  DWORD m_fill = 0;
  DWORD m_loaded = 0;
  DWORD m_changed = 0;
  CExchImgVolMgr* m_volumes = nullptr;
  CRefPtr<CAttDICMgr> m_baseDic;
  CRefPtr<CAttDICMgr> m_dic;
  // Length of the base record the stream was opened from, the bytes
  // written in this backup, blocks handed to the pipeline, and the read
  // position inside the loaded block.
  UINT64 m_baseLength = 0;
  UINT64 m_written = 0;
  DWORD m_queued = 0;
  DWORD m_readPos = 0;
  bool m_closed = false;
};
