// The compound file layout: a 512-byte header, 512-byte sectors chained by
// the sector allocation table (FAT, located through the DIFAT), 128-byte
// directory entries whose siblings form a red-black tree, and streams below
// 4096 bytes kept in 64-byte mini sectors of the mini stream (chained by the
// mini FAT). All numbers are little-endian.
#pragma once

#include <cstdint>

namespace vq::storage::cfb {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kSectorSize = 512;  // version 3
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kDirEntrySize = 128;
constexpr uint32_t kHeaderDifatCount = 109;

// Sector numbers with a meaning of their own.
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Header field offsets.
constexpr uint32_t kOffMinorVersion = 24;
constexpr uint32_t kOffMajorVersion = 26;
constexpr uint32_t kOffByteOrder = 28;
constexpr uint32_t kOffSectorShift = 30;
constexpr uint32_t kOffMiniSectorShift = 32;
constexpr uint32_t kOffDirSectorCount = 40;
constexpr uint32_t kOffFatSectorCount = 44;
constexpr uint32_t kOffFirstDirSector = 48;
constexpr uint32_t kOffMiniCutoff = 56;
constexpr uint32_t kOffFirstMiniFatSector = 60;
constexpr uint32_t kOffMiniFatSectorCount = 64;
constexpr uint32_t kOffFirstDifatSector = 68;
constexpr uint32_t kOffDifatSectorCount = 72;
constexpr uint32_t kOffDifat = 76;

// Directory entry field offsets.
constexpr uint32_t kEntName = 0;
constexpr uint32_t kEntNameLength = 64;
constexpr uint32_t kEntType = 66;
constexpr uint32_t kEntColor = 67;
constexpr uint32_t kEntLeft = 68;
constexpr uint32_t kEntRight = 72;
constexpr uint32_t kEntChild = 76;
constexpr uint32_t kEntClsid = 80;
constexpr uint32_t kEntStateBits = 96;
constexpr uint32_t kEntCreated = 100;
constexpr uint32_t kEntModified = 108;
constexpr uint32_t kEntStart = 116;
constexpr uint32_t kEntSize = 120;

constexpr uint8_t kTypeUnused = 0;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint8_t kRed = 0;
constexpr uint8_t kBlack = 1;

}  // namespace vq::storage::cfb
