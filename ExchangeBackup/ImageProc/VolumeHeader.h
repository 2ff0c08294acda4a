// The 128-byte volume header at offset 0 of every volume file (also the
// trailer of the last volume, byte for byte).
// Its place in the file set: docs/image-format.md, section 2.1.
//
//   0 4  tag of the image kind ("EIMG", "MIMG", "PIMG", 0x60 "IMG")
//   4 4  header size, 128
//   8 4  format version, 0x00020004 (readers also accept 0x00020001)
//  12 4  header checksum of the 128 bytes computed with this field 0
//  16 16 task id
//  32 4  volume number (counts on across all backups of the chain)
//  36 4  nBackupIndex
//  40 4  mode flags: 0 full, 0x4000 incremental, 0x8000 differential
//  44 1  codec type     45 1 nCryptModel     46 1 nBackupMode     47 1 0
//  48 8  tmCreate
//  56 8  start address of the volume
//  64 16 password check value (zero when not encrypted)
//  80 4  0
//  84 4  host volume value
//  88 4  base volume (0xFFFFFFFF for a full backup)
//  92 4  image id
//  96 32 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageTypes.h"
#include "ExchangeBackup/VQError.h"

struct VolumeHeader {
  static constexpr size_t kSize = 128;
  static constexpr uint32_t kVersion = 0x00020004;
  static constexpr uint32_t kVersionSingleSection = 0x00020001;  // node table only, no attribute dictionary
  static constexpr uint32_t kNoBaseVolume = 0xFFFFFFFF;
  static constexpr size_t kOffTag = 0, kOffHeaderSize = 4, kOffVersion = 8, kOffChecksum = 12, kOffTaskId = 16,
                          kOffVolumeNumber = 32, kOffBackupIndex = 36, kOffModeFlags = 40, kOffCodecType = 44,
                          kOffCryptModel = 45, kOffBackupMode = 46, kOffCreate = 48, kOffStartAddress = 56,
                          kOffPasswordCheck = 64, kOffHostVolumeValue = 84, kOffBaseVolume = 88, kOffImageId = 92;

  uint32_t tag = 0;
  uint32_t headerSize = kSize;
  uint32_t version = kVersion;
  uint32_t checksum = 0;
  ImageGuid taskId;
  uint32_t volumeNumber = 0;
  uint32_t backupIndex = 0;
  uint32_t modeFlags = 0;
  uint8_t codecType = 0;
  uint8_t cryptModel = 0;
  uint8_t backupMode = 0;
  ImageTime tmCreate;
  uint64_t startAddress = 0;
  uint8_t passwordCheck[16] = {};
  uint32_t hostVolumeValue = 0;
  uint32_t baseVolume = kNoBaseVolume;
  uint32_t imageId = 0;

  // The bytes as the fields stand (the checksum field as held).
  void Store(uint8_t* out) const;
  static VolumeHeader Load(const uint8_t* in);
  // Computes the header checksum with the field 0, keeps it in `checksum` and
  // stores the sealed bytes.
  vq::ErrorCode Seal(uint8_t* out);
  // Tag of the kind and header checksum (the version is not tested).
  static bool Check(const uint8_t* in, uint32_t imageKind);
};

namespace vq {

// Mode flags of a backup mode: 0 full, 0x4000 incremental, 0x8000 differential.
uint32_t ModeFlagsOf(uint8_t backupMode);
// The image id of a full backup: the header checksum of the 24 bytes task id
// followed by tmCreate.
ErrorCode ComputeImageId(const ImageGuid& taskId, const ImageTime& created, uint32_t* imageId);
// The password check value: MD5 of the MD5 of the password's UTF-16LE bytes
// without terminator (at most 64 characters). Kind 9 for an empty password.
ErrorCode ComputePasswordCheck(const char16_t* password, uint8_t* check);

}  // namespace vq
