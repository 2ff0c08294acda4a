// CDic: the extent table of one open node stream.
//
// One 20-byte extent record per 256 KB block of the stream (layout in
// docs/image-format.md, section 4.2). Records live in pages of 4096 bytes,
// 204 records each, taken from a pool shared by all tables (a message-sized
// stream needs one page) as the table grows, and handed back only with the
// table: a record's address never changes while the stream is open, because
// the block pipeline writes the compressed length and the image address into
// records by address.
//
// The table also counts its blocks in flight: the stream adds one per block
// it queues, and the pipeline takes it off once the block's address is in
// its record (or the block was dropped). A table whose count is 0 can be
// read and saved without waiting for the rest of the pipeline.
#pragma once

#include <atomic>
#include <vector>

#include "ExchangeBackup/ImageProc/AttDICMgr.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CExchImgVolMgr;

class CDic {
 public:
  static constexpr DWORD kRecordSize = 20;
  static constexpr DWORD kPageBytes = 4096;
  static constexpr DWORD kPageRecords = kPageBytes / kRecordSize;  // 204

  CDic(CRefPtr<CAttDICMgr> source, CRefPtr<CAttDICMgr> target);
  ~CDic();
  CDic(const CDic&) = delete;
  CDic& operator=(const CDic&) = delete;

  DWORD GetCount() const { return m_count; }
  size_t PageCount() const { return m_firstPage == nullptr ? 0 : 1 + m_morePages.size(); }
  vq::ErrorCode Reserve(DWORD n);
  vq::ErrorCode Resize(DWORD n);
  // Address of record i, null when i is not below the count.
  BYTE* Get(DWORD i) const;
  vq::ErrorCode Append(const BYTE* record);
  // Fills the table (already sized) from the source dictionary at `offset`,
  // or from the image address space when no source is held.
  vq::ErrorCode Load(CExchImgVolMgr* mgr, UINT64 offset);
  // Appends the table to the target dictionary; `offset` receives the offset
  // of its first record (all ones until then).
  vq::ErrorCode Save(CExchImgVolMgr* mgr, UINT64* offset);
  // Writes the table again at `offset` of the target dictionary, where an
  // earlier Save put it.
  vq::ErrorCode SaveAt(UINT64 offset);

  // Blocks of this table still in the pipeline (see above).
  std::atomic<uint32_t>* InFlight() { return &m_inFlight; }
  bool BlocksWritten() const { return m_inFlight.load(std::memory_order_acquire) == 0; }

 private:
  // The first page is held in place: most tables need no other.
  BYTE* m_firstPage = nullptr;
  std::vector<BYTE*> m_morePages;
  DWORD m_count = 0;
  UINT64 m_capacity = 0;  // wider than the count: the last page may reach past 2^32 records
  CRefPtr<CAttDICMgr> m_source;
  CRefPtr<CAttDICMgr> m_target;
  std::atomic<uint32_t> m_inFlight{0};
};
