// File kind 2: a file in memory, grown in blocks of 0x80000 bytes that never
// move once written. Its content lives until Close. Open needs no path.
//
// Only the last kResidentBlocks blocks (1 MiB) stay in memory: when the file grows
// beyond them, its oldest block in memory moves to an unnamed temporary file
// (in the system's temporary folder, deleted at once) and is read and written
// there from then on. So the node table and the extent dictionary of a backup
// of millions of messages take a few MiB of memory. When no temporary file
// can be made, every block stays in memory.
//
// Reads of the part in the file go through a few pages of kPageSize bytes
// kept in memory (the least recently used one is read anew): the node walk
// of an incremental reads the base's node table in small records that lie
// close together. A write into that part also changes the pages held.
#pragma once

#include <cstdint>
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
  size_t ResidentBlocks() const { return m_blocks.size() - m_firstResident; }

  static constexpr size_t kResidentBlocks = 2;
  static constexpr uint32_t kPageSize = 0x10000;
  static constexpr size_t kCachedPages = 8;

 private:
  // Appends a block: the memory of the oldest block in memory once it has
  // moved to the temporary file, else a new one.
  vq::ErrorCode AddBlock();
  uint8_t* MoveOldestOut();
  // Writes `source` (when not null) or reads into `target` at `at` of the
  // temporary file.
  vq::ErrorCode SpillIo(const void* source, void* target, uint64_t at, uint32_t length);
  // Reads from the temporary file through the pages held; a write there
  // goes to the file and into the pages that hold its bytes.
  vq::ErrorCode ReadSpilled(void* target, uint64_t at, uint32_t length);
  vq::ErrorCode WriteSpilled(const void* source, uint64_t at, uint32_t length);
  void DropPages();

  struct Page {
    uint64_t index = ~0ull;  // page number in the file; all ones: unused
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;
  };

  std::vector<uint8_t*> m_blocks;  // null: in the temporary file
  size_t m_firstResident = 0;      // every block below lies in the file
  HANDLE m_spill = nullptr;
  bool m_noSpill = false;  // the temporary file could not be made
  uint64_t m_position = 0;
  uint64_t m_size = 0;
  Page m_pages[kCachedPages];
  uint64_t m_useCount = 0;
};
