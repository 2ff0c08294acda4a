// The 256-byte information block of one volume, kept in the tail of the last
// volume of the chain (one per volume, in volume-number order).
// Its place in the file set: docs/image-format.md, section 3.2.
//
//   0 8  counted length of the volume
//   8 8  start address of the volume
//  16 8  tmCreate of the backup that wrote the volume
//  24 4  mode flags (as header offset 40)
//  28 4  volume number
//  32 4  host volume value (as header offset 84)
//  36 4  nBackupIndex
//  40 4  a second value returned by the host with the volume request
//  44 128 label, wide[64], returned by the host with the volume request
// 172 8  CRC-64 of this block as it stood when the tail was written: 0 here
//        for a volume of the backup that wrote the tail, the earlier value
//        for a volume carried over; for the last volume of that backup the
//        running CRC-64 (188) was still 0 at that moment
// 180 4  image id (as header offset 92)
// 184 4  base volume (as header offset 88)
// 188 8  running CRC-64 of every byte written to the volume file
// 196 8  all bytes written to the volume file, padding included
// 204 52 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageTypes.h"
#include "ExchangeBackup/VQError.h"

struct VolumeInfoBlock {
  static constexpr size_t kSize = 256;
  static constexpr size_t kOffCountedLength = 0, kOffStartAddress = 8, kOffCreate = 16, kOffModeFlags = 24,
                          kOffVolumeNumber = 28, kOffHostVolumeValue = 32, kOffBackupIndex = 36, kOffHostValue2 = 40,
                          kOffLabel = 44, kOffBlockCrc = 172, kOffImageId = 180, kOffBaseVolume = 184,
                          kOffRunningCrc = 188, kOffAllBytes = 196;
  static constexpr size_t kLabelChars = 64;

  uint64_t countedLength = 0;
  uint64_t startAddress = 0;
  ImageTime tmCreate;
  uint32_t modeFlags = 0;
  uint32_t volumeNumber = 0;
  uint32_t hostVolumeValue = 0;
  uint32_t backupIndex = 0;
  uint32_t hostValue2 = 0;
  char16_t label[kLabelChars] = {};
  uint64_t blockCrc = 0;
  uint32_t imageId = 0;
  uint32_t baseVolume = 0;
  uint64_t runningCrc = 0;
  uint64_t allBytes = 0;

  void Store(uint8_t* out) const;
  static VolumeInfoBlock Load(const uint8_t* in);
  // The CRC-64 of the 256 bytes as they stand.
  static vq::ErrorCode ComputeCrc(const uint8_t* block, uint64_t* crc);
  // Checks a block of a volume written by the backup that wrote the tail:
  // the stored CRC-64 over the block with its CRC field 0 and, for the last
  // volume of that backup, the running CRC-64 counted as 0 too.
  static bool CheckOwn(const uint8_t* block, bool lastOfBackup);
};
