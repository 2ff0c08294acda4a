// The 16-byte header before every piece of a section.
// Its place in the file set: docs/image-format.md, section 4.
//
//   0 4  encoded length: length after compression (the plain length when
//        compression did not make it smaller), before the rounding to 16
//        that encryption adds
//   4 8  CRC-64 of the plain piece
//  12 4  header checksum of the 16 bytes computed with this field 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQError.h"

struct BlockHeader {
  static constexpr size_t kSize = 16;
  static constexpr size_t kOffEncodedLength = 0, kOffCrc = 4, kOffChecksum = 12;

  uint32_t encodedLength = 0;
  uint64_t crc64 = 0;
  uint32_t checksum = 0;

  void Store(uint8_t* out) const;
  static BlockHeader Load(const uint8_t* in);
  vq::ErrorCode Seal(uint8_t* out);
  static bool Check(const uint8_t* in);
};
