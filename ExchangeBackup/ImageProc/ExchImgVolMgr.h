// The volume set of an image: turns the image address space into a chain of
// volume files.
//
// It keeps the parameter block, opens an existing chain from its last volume
// file or starts a new one, chooses the base of an incremental or
// differential backup and loads the base's node table and attribute
// dictionary, reserves room for every piece written (rolling to a new volume
// file at the size limit, with the other side naming each file), writes the
// stream blocks that come out of the block pipeline and records their
// addresses, finds and opens the volume that holds an address when something
// is read (at most 10 open at a time), and at the end writes the sections,
// the descriptors, one information block per volume and the trailer.
//
// Requests through the image callback (payload of 1092 bytes, zeroed first;
// a non-zero result fails the operation that asked):
//   7 next volume   in:  +0 u32 new volume number, +4 u32 host value of the
//                        previous volume (all ones for the first)
//                   out: +4 u32 host value of the new volume, +8 u64 bytes
//                        available (0 = no limit of the host's), +16
//                        wide[272] path, +560 u32 value and +564 wide[64]
//                        label kept in the information block
//   7 end           in:  +0 u32 0xFFFFFFFF (Close with keep set)
//   2 volume path   in:  +4 u32 volume number; out: +8 wide[272] path
// Requests 7 come from the pipeline's write thread while blocks flow.
//
// Use (writing): SetCallback, Open (operation 0), then HandBlock per stream
// block with its extent record as tag, WaitBlocksWritten before a stream's
// extent table is saved, Finish with the node table and attribute dictionary,
// Close. Reading: Open (operation 1 or 2) hands out the chosen backup's node
// table and dictionary; ReadBlock / ReadAt / ReadBlockRaw read by address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/AttDICMgr.h"
#include "ExchangeBackup/ImageProc/DataBackup.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ExchNodeMgr.h"
#include "ExchangeBackup/ImageProc/ImageCallback.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/ImageProc/QfCxchImageVolume.h"
#include "ExchangeBackup/ImageProc/SectionDescriptor.h"
#include "ExchangeBackup/ImageProc/TaskBlock.h"

class CDic;

class CExchImgVolMgr final : public IDataBackupTarget {
 public:
  static constexpr uint32_t kMaxOpenVolumes = 10;
  static constexpr uint32_t kPieceSize = 0x40000;
  static constexpr uint64_t kNoHostLimit = 1ull << 56;

  CExchImgVolMgr();
  // Close with keep = not the cloud flag.
  ~CExchImgVolMgr();
  CExchImgVolMgr(const CExchImgVolMgr&) = delete;
  CExchImgVolMgr& operator=(const CExchImgVolMgr&) = delete;

  // Both required (kind 9).
  vq::ErrorCode SetCallback(PFN_IMAGE_CALLBACK callback, void* context);
  // Opens or creates the chain. When a base is loaded (operations 1 to 3, or
  // an incremental or differential backup), its node table and attribute
  // dictionary are handed out.
  vq::ErrorCode Open(const ImageParam* param, CRefPtr<CExchNodeMgr>* nodeTable, CRefPtr<CAttDICMgr>* dictionary);
  vq::ErrorCode SetParam(const ImageParam* param);
  // The kept copy with the task block's 8-byte value; kind 9 for null.
  vq::ErrorCode GetParam(ImageParam* out);

  // Reserves n bytes: the image address where they go and the volume that
  // takes them (a new volume is begun when the one in use lacks the room).
  vq::ErrorCode NewVolume(uint64_t n, uint64_t* address, CRefPtr<CQfCxchImageVolume>* volume);
  // One stream block into the pipeline without a copy (CDataBackup::Hand):
  // `*chunk` goes in and comes back as another chunk of the same size; the
  // extent record is the block's tag. `inFlight` (optional) is the count of
  // blocks in flight of the record's table (CDic::InFlight).
  vq::ErrorCode HandBlock(uint8_t* record, uint8_t** chunk, uint32_t length, std::atomic<uint32_t>* inFlight = nullptr);
  // The pipeline's output: appends the stored bytes and writes their address
  // into the extent record at `tag`.
  vq::ErrorCode WriteBlock(void* tag, const uint8_t* data, uint32_t length) override;
  vq::ErrorCode WriteHeldBlock(void* tag, const uint8_t* data, uint32_t length, IHeldBytes* bytes) override;
  // The same without the pipeline (after testing its latched error).
  vq::ErrorCode WriteBlockSync(uint8_t* record, const uint8_t* data, uint32_t length);
  // Returns when every block handed to the pipeline has been written.
  void WaitBlocksWritten();
  // Returns when every block of one extent table has been written (or
  // dropped): its in-flight count is 0.
  void WaitTableWritten(const CDic* table);
  // The pipeline's latched error.
  vq::ErrorCode GetError();

  // Reads and decodes the stored block of an extent record into `buffer`
  // (plainLength bytes, at most 0x40000).
  vq::ErrorCode ReadBlock(const uint8_t* record, uint8_t* buffer, uint32_t plainLength, uint32_t* read);
  // The end of the image address space that the volume list covers: the last
  // volume's start plus its counted length (0 without volumes; all ones when
  // that sum does not fit).
  uint64_t AddressEnd() const;
  // Bytes at an image address, within the volume that holds it.
  vq::ErrorCode ReadAt(uint64_t address, void* buffer, uint32_t length, uint32_t* read);
  // ReadAt of `length` rounded up to 16 when the image is encrypted.
  vq::ErrorCode ReadBlockRaw(uint64_t address, uint32_t length, uint8_t* buffer, uint32_t* read);
  // The bytes a block of `length` takes in the image: rounded up to 16 when
  // the image is encrypted.
  uint32_t StoredLength(uint32_t length) const { return m_codec->AlignLength(length); }

  // Sections, descriptors, information blocks and trailer; nothing (0) when
  // either manager is missing. A failed close of the last volume fails it.
  vq::ErrorCode Finish(CExchNodeMgr* nodeTable, CAttDICMgr* dictionary);
  // Stops the pipeline; with keep set (and a volume written) tells the other
  // side that writing ended. The object can be opened again afterwards.
  vq::ErrorCode Close(uint32_t keep);
  // Deletes the volume files that this opening began, after a Close of a
  // backup that did not finish: a cut volume is no part of the chain, and
  // left behind it would pass for its newest file. Cloud and optical
  // destinations are left to their own handling.
  void RemoveBegunVolumes();

  // The section writers and readers (used by Finish and by loading a base).
  vq::ErrorCode SaveNodeTable(CExchNodeMgr* nodeTable, SectionDescriptor* descriptor);
  vq::ErrorCode SaveAttDic(CAttDICMgr* dictionary, SectionDescriptor* descriptor);
  vq::ErrorCode LoadNodeTable(uint64_t address, uint64_t size, CRefPtr<CExchNodeMgr>* out);
  vq::ErrorCode LoadAttDic(uint64_t address, uint64_t size, CRefPtr<CAttDICMgr>* out);

  // State for callers and tests.
  size_t VolumeCount() const { return m_volumes.size(); }
  size_t WrittenVolumeCount() const { return m_written.size(); }
  size_t OpenVolumeCount() const { return m_open.size(); }
  CQfCxchImageVolume* Volume(size_t index) const { return index < m_volumes.size() ? m_volumes[index].Get() : nullptr; }
  int32_t LastVolumeNumber() const { return m_lastVolumeNumber; }
  const ImageParam& KeptParam() const { return m_param; }
  bool IsCloud() const { return m_cloud != 0; }

 private:
  // Pieces of the open and load steps.
  vq::ErrorCode OpenVolume();
  vq::ErrorCode CheckHeader(const uint8_t* header);
  vq::ErrorCode ChooseBase(CRefPtr<CQfCxchImageVolume>* base);
  vq::ErrorCode SetCodec();
  vq::ErrorCode LoadBase(CQfCxchImageVolume* base, CRefPtr<CExchNodeMgr>* nodeTable, CRefPtr<CAttDICMgr>* dictionary);
  vq::ErrorCode ComputePasswordCheck();
  uint32_t NextBackupIndex() const;
  PFN_IMAGE_CALLBACK FileCallback() const;
  void* FileContext() const;

  // Finding and opening volumes for reading.
  int FindVolume(uint64_t address) const;
  // The volume holding `*address` for a read of n bytes, stepping over
  // headers and volume ends (section readers).
  vq::ErrorCode FindVolumeStepping(uint64_t* address, uint64_t n, CQfCxchImageVolume** volume);
  vq::ErrorCode OpenForReading(CQfCxchImageVolume* volume);
  vq::ErrorCode VolumePath(uint32_t number, std::u16string* path);
  vq::ErrorCode ReadSection(uint64_t address, uint64_t size,
                            const std::function<vq::ErrorCode(const uint8_t*, uint32_t)>& append);
  vq::ErrorCode WriteSection(uint64_t size, SectionDescriptor* descriptor,
                             const std::function<vq::ErrorCode(uint64_t, uint8_t*, uint32_t)>& read);
  // Writes `length` bytes at the reserved place.
  vq::ErrorCode WriteReserved(const uint8_t* data, uint32_t length);
  vq::ErrorCode CloseWrittenVolume(CQfCxchImageVolume* volume);
  DWORD Ask(DWORD message, uint8_t* payload);

  PFN_IMAGE_CALLBACK m_callback = nullptr;
  void* m_context = nullptr;
  std::vector<CRefPtr<CQfCxchImageVolume>> m_volumes;
  std::map<uint32_t, CRefPtr<CQfCxchImageVolume>> m_open;
  std::vector<CRefPtr<CQfCxchImageVolume>> m_written;
  std::vector<std::u16string> m_begunPaths;  // volume files created since Open
  CRefPtr<CQfFile> m_writeFile;
  std::unique_ptr<CDataFactory> m_codec;
  std::unique_ptr<CDataBackup> m_pipeline;
  std::unique_ptr<uint8_t[]> m_work1;  // 0x50000 bytes each, for the section writer and readers
  std::unique_ptr<uint8_t[]> m_work2;
  int32_t m_lastVolumeNumber = -1;
  ImageParam m_param;
  uint32_t m_imageId = 0;
  uint32_t m_baseVolume = 0xFFFFFFFFu;
  uint8_t m_passwordCheck[16] = {};
  uint8_t m_taskBlock[TaskBlock::kSize] = {};
  uint32_t m_cloud = 0;
};
