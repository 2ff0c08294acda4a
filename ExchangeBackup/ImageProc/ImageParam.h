// The image parameter block: what image to write or open.
//
// Byte form (3444 bytes, little-endian):
//   0 u8 nBackupMode      0 full, 1 incremental, 2 differential
//   1 u8 nCryptModel      0 none, 1/2/3 AES-128/192/256
//   2 u8 nCompressLevel   block codec type 0 to 9
//   3 u8 0
//   4 16 task id (GUID)
//  20 u32 nBackupIndex    all ones from the creating caller
//  24 8  tmCreate
//  32 u64 nMaxImgFileSize megabytes from the caller, bytes once kept
//  40 u32 nMaxWriteSpeed  kilobytes per second from the caller, bytes once kept
//  44 u32 bInteractive
//  48 u32 nMediaType      0, 16, 32, 48, 64 or 80
//  52 u32 ImageKind       0 to 3
//  56 wide[260] szImageName
// 576 8   nTaskValue      carried unchanged into the task block
// 584 wide[64] szPassword
// 712 wide[80] szTaskName
// 872 wide[1024] szDescription
// 2920 wide[260] Storage.szPath
// 3440 u32 nOperation     0 create, 1/2 open for reading, 3 continue as full
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageTypes.h"
#include "ExchangeBackup/VQError.h"

namespace vq {

// Values of nOperation.
enum : uint32_t {
  kImageOpCreate = 0,          // write a new backup
  kImageOpRead = 1,            // open an existing set for reading
  kImageOpReadNodesOnly = 2,   // as 1, without loading the attribute dictionary
  kImageOpContinueAsFull = 3,  // open an existing set and continue it as a full backup
  kImageOpCount = 4,
};

// Values of nBackupMode.
enum : uint8_t {
  kBackupModeFull = 0,
  kBackupModeIncremental = 1,
  kBackupModeDifferential = 2,
};

// An operation that opens an existing set for reading (1 or 2).
constexpr bool IsReadOperation(uint32_t op) { return op == kImageOpRead || op == kImageOpReadNodesOnly; }

}  // namespace vq

struct ImageParam {
  uint8_t nBackupMode = 0;
  uint8_t nCryptModel = 0;
  uint8_t nCompressLevel = 0;
  ImageGuid taskId;
  uint32_t nBackupIndex = 0;
  ImageTime tmCreate;
  uint64_t nMaxImgFileSize = 0;
  uint32_t nMaxWriteSpeed = 0;
  uint32_t bInteractive = 0;
  uint32_t nMediaType = 0;
  uint32_t ImageKind = 0;
  char16_t szImageName[260] = {};
  uint64_t nTaskValue = 0;
  char16_t szPassword[64] = {};
  char16_t szTaskName[80] = {};
  char16_t szDescription[1024] = {};
  struct {
    char16_t szPath[260] = {};
  } Storage;
  uint32_t nOperation = 0;

  static constexpr size_t kSize = 3444;
  void Store(uint8_t* out) const;
  static ImageParam Load(const uint8_t* in);
  // The kept copy before the first open: every byte 0xFF.
  static ImageParam Unset();
};

namespace vq {

// Steps of the volume set's SetParam after its null test: copies `block` into
// `*kept` (also when a check fails), checks it, converts the limits to bytes
// and, for operations 0 and 3, writes the parameter dump to the diagnostic log
// and builds the 4096-byte task block into `taskBlock`. Rejected values give
// kind 9 (module 0x60), unlogged.
ErrorCode ApplyImageParam(const ImageParam* block, ImageParam* kept, uint8_t* taskBlock);

// The kept copy with nTaskValue taken from the task block.
void CopyKeptImageParam(const ImageParam& kept, const uint8_t* taskBlock, ImageParam* out);

}  // namespace vq
