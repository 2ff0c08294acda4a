// CDic: the extent table of one open node stream.
//
// One 20-byte extent record per 256 KB block of the stream (layout in
// docs/image-format.md, section 4.2). Records live in pages of 0x280000
// bytes, 0x20000 records each, that are added as the table grows and freed
// only with the table: a record's address never changes while the stream is
// open, because the block pipeline writes the compressed length and the
// image address into records by address.
#pragma once

#include <vector>

#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"
#include "ExchangeBackup/ImageProc/AttDICMgr.h"

class CExchImgVolMgr;

class CDic {
 public:
  static const DWORD kRecordSize = 20;
  static const DWORD kPageRecords = 0x20000;
  static const DWORD kPageBytes = kPageRecords * kRecordSize;  // 0x280000

  CDic(CRefPtr<CAttDICMgr> source, CRefPtr<CAttDICMgr> target);
  ~CDic();
  CDic(const CDic&) = delete;
  CDic& operator=(const CDic&) = delete;

  DWORD GetCount() const { return m_count; }
  size_t PageCount() const { return m_pages.size(); }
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

 private:
  std::vector<BYTE*> m_pages;
  DWORD m_count = 0;
  DWORD m_capacity = 0;
  CRefPtr<CAttDICMgr> m_source;
  CRefPtr<CAttDICMgr> m_target;
};
