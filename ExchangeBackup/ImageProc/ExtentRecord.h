// The 20-byte extent record of one 256 KB block of a node data stream.
// Its place in the file set: docs/image-format.md, section 4.2.
//
//   0 4  length: the plain length of the block, replaced by the compressed
//        length when compression made the block smaller; the stored bytes
//        are this length rounded up to 16 when the image is encrypted
//   4 8  image address of the stored block
//  12 8  CRC-64 of the plain block
// A new record is {0, all ones, all ones}. A block is compressed exactly when
// its length is below its plain length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/ImageProc/ByteOrder.h"

struct ExtentRecord {
  static constexpr size_t kSize = 20;
  static constexpr size_t kOffLength = 0, kOffAddress = 4, kOffCrc = 12;
  static constexpr uint64_t kNone = 0xFFFFFFFFFFFFFFFFull;

  uint32_t length = 0;
  uint64_t address = kNone;
  uint64_t crc64 = kNone;

  void Store(uint8_t* out) const {
    vq::StoreU32(out + kOffLength, length);
    vq::StoreU64(out + kOffAddress, address);
    vq::StoreU64(out + kOffCrc, crc64);
  }
  static ExtentRecord Load(const uint8_t* in) {
    ExtentRecord r;
    r.length = vq::LoadU32(in + kOffLength);
    r.address = vq::LoadU64(in + kOffAddress);
    r.crc64 = vq::LoadU64(in + kOffCrc);
    return r;
  }
};
