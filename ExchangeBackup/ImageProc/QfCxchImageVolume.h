// One volume file of an image chain: its header and information block in
// memory, the file it is read or written through, what has been written and
// the space left. Every write is counted (counted length, all bytes), taken
// off the space left and handed to the CRC-64 worker, whose result lands in
// the information block's running CRC-64 (offset 188).
//
// The volume set makes one per volume: for the volumes it writes (on the
// shared write file) and for the volumes of earlier backups rebuilt from a
// tail (without a file until one is opened for reading).
#pragma once

#include "ExchangeBackup/ImageProc/HeldBytes.h"

#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageCallback.h"
#include "ExchangeBackup/ImageProc/QfFile.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"

class CQfCxchImageVolume : public CRefCount {
 public:
  static constexpr uint32_t kDataStart = 4224;  // header and task block

  CQfCxchImageVolume(CRefPtr<CQfFile> file, uint64_t spaceLeft);
  ~CQfCxchImageVolume() override = default;

  // Opens `path` for reading (a new file of kind 0 when none is held).
  vq::ErrorCode Open(const char16_t* path, PFN_IMAGE_CALLBACK callback, void* context);
  // The same with a read/write file of kind 4.
  vq::ErrorCode OpenEx(const char16_t* path, PFN_IMAGE_CALLBACK callback, void* context);
  vq::ErrorCode Close();
  // Reads the header at offset 0 and checks its tag and checksum (kind 12,
  // header zeroed, when it fails).
  vq::ErrorCode OpenAndCheckHeader(uint32_t imageKind);
  vq::ErrorCode ReadAt(uint64_t offset, DWORD method, void* buffer, DWORD length, DWORD* read);
  // Counted, taken off the space left and fed to the CRC-64 worker; a failed
  // write leaves the counts as they were.
  vq::ErrorCode Write(const void* data, DWORD length, DWORD* written);
  // The same for bytes that stay in place while held: the CRC-64 worker
  // reads them where they are.
  vq::ErrorCode WriteHeld(const uint8_t* data, DWORD length, DWORD* written, IHeldBytes* held);
  // Neither counted nor checksummed.
  vq::ErrorCode WritePlain(const void* data, DWORD length, DWORD* written);
  void StartCrc();
  void FinishCrc(int stop);

  bool Fits(uint64_t n) const { return m_spaceLeft >= n; }
  // (space left - n) mod 4096; n must fit.
  uint64_t PadLength(uint64_t n) const { return (m_spaceLeft - n) % 4096; }
  // -1, 0, 1: the address lies before, inside or after [start, start + counted).
  int CompareAddress(uint64_t address) const;
  // As CompareAddress for a read of n bytes, except that the start address
  // moves to the data start (result 0) and a read that would cross the end
  // moves the address to the end (result 1).
  int StepAddress(uint64_t* address, uint64_t n) const;

  uint8_t* Header() { return m_header; }
  const uint8_t* Header() const { return m_header; }
  uint8_t* InfoBlock() { return m_info; }
  const uint8_t* InfoBlock() const { return m_info; }
  uint64_t StartAddress() const;
  uint64_t CountedLength() const;
  void SetCountedLength(uint64_t length);
  uint32_t VolumeNumber() const;
  uint64_t SpaceLeft() const { return m_spaceLeft; }
  void SetSpaceLeft(uint64_t spaceLeft) { m_spaceLeft = spaceLeft; }
  bool IsOpened() const { return m_opened != 0; }
  CQfFile* File() const { return m_file.Get(); }

  // Offered beside the volume set's needs; kind 5 without a file.
  vq::ErrorCode WriteHeaderAtStart();
  vq::ErrorCode WriteHeaderAtEnd();
  vq::ErrorCode SeekTo(uint64_t offset);
  vq::ErrorCode SeekFromEnd(uint64_t n);
  vq::ErrorCode Flush();
  vq::ErrorCode SetEnd();

 private:
  vq::ErrorCode OpenKind(uint32_t kind, const char16_t* path, PFN_IMAGE_CALLBACK callback, void* context);

  uint8_t m_header[VolumeHeader::kSize] = {};
  uint8_t m_info[VolumeInfoBlock::kSize] = {};
  CRefPtr<CQfFile> m_file;
  uint64_t m_spaceLeft;
  uint32_t m_opened = 0;
};
