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
#include <set>
#include <tuple>

#include "ExchangeBackup/ImageProc/AttDICMgr.h"
#include "ExchangeBackup/ImageProc/Dic.h"
#include "ExchangeBackup/ImageProc/ExchNode.h"
#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CExchImgVolMgr;

// Called after each visited block: (argument, plain block length, 0); a
// non-zero result stops the walk with that result.
typedef DWORD (*VisitBlockCallback)(void* argument, DWORD length, DWORD reserved);

// A stored block as a walk over several backups of a chain meets it again:
// its extent record and its plain length (a block of an unchanged stream is
// shared by every backup that holds the stream).
struct CheckedBlock {
  UINT64 address = 0;
  UINT64 crc = 0;
  DWORD length = 0;
  DWORD plain = 0;
  bool operator<(const CheckedBlock& o) const {
    return std::tie(address, crc, length, plain) < std::tie(o.address, o.crc, o.length, o.plain);
  }
};
typedef std::set<CheckedBlock> CheckedBlocks;

class CExchNodeAttr : public CRefCount {
 public:
  static const DWORD kBlockSize = 0x40000;

  CExchNodeAttr(const CRefPtr<CExchNode>& owner, const ExchStreamRecord& record, DWORD changed, CExchImgVolMgr* volumes,
                const CRefPtr<CAttDICMgr>& baseDic, const CRefPtr<CAttDICMgr>& dic);
  ~CExchNodeAttr() override;

  vq::ErrorCode Open();
  vq::ErrorCode Write(const void* data, DWORD length);
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read);
  vq::ErrorCode Seek(UINT64 offset, DWORD origin, UINT64* position);
  // With `checked`, a block already in it is passed over (no read, no
  // callback) and every block checked is added to it.
  vq::ErrorCode VisitBlocks(VisitBlockCallback callback, void* argument, DWORD interval, DWORD* counter,
                            CheckedBlocks* checked = nullptr);
  vq::ErrorCode Close(DWORD* changed, DWORD skip);

  const ExchStreamRecord& Record() const { return m_record; }
  // Null once Close handed the table to the attribute dictionary.
  const CDic* Extents() const { return m_extents.get(); }
  // A closed stream whose blocks are still in flight leaves its extent table
  // with the attribute dictionary (CAttDICMgr::AddPending), which writes it
  // once those blocks are written; a close never waits for the pipeline.

 private:
  vq::ErrorCode FlushBlock();
  vq::ErrorCode LoadBlock(DWORD index);
  void WaitForPipeline();
  // Blocks of a stream of `length` bytes, without overflow for any length.
  UINT64 BlockCount(UINT64 length) const { return length / kBlockSize + (length % kBlockSize != 0 ? 1 : 0); }
  // Plain length of the block that starts at stream offset `start` (0 past
  // the end).
  DWORD PlainLength(UINT64 start) const {
    if (start >= m_record.nLength) return 0;
    return static_cast<DWORD>(m_record.nLength - start < kBlockSize ? m_record.nLength - start : kBlockSize);
  }

  CRefPtr<CExchNode> m_owner;
  ExchStreamRecord m_record;
  UINT64 m_position = 0;
  std::unique_ptr<CDic> m_extents;
  DWORD m_blockIndex = 0;
  // From the pool of stream buffers; not zeroed (only filled bytes are used).
  struct PoolBuffer {
    void operator()(BYTE* p) const;
  };
  std::unique_ptr<BYTE, PoolBuffer> m_buffer;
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
