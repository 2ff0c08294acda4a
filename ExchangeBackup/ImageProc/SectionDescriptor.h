// The 20-byte descriptor of a section (node table or attribute dictionary)
// in the image tail.
// Its place in the file set: docs/image-format.md, section 3.1.
//
//   0 8  plain size of the section in bytes
//   8 8  image address at which the section's first piece was reserved
//  16 4  header checksum of the 20 bytes computed with this field 0
// A section that is not written has size 0 and address all ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQError.h"

struct SectionDescriptor {
  static constexpr size_t kSize = 20;
  static constexpr size_t kOffSize = 0, kOffAddress = 8, kOffChecksum = 16;
  static constexpr uint64_t kNoAddress = 0xFFFFFFFFFFFFFFFFull;

  uint64_t size = 0;
  uint64_t address = kNoAddress;
  uint32_t checksum = 0;

  void Store(uint8_t* out) const;
  static SectionDescriptor Load(const uint8_t* in);
  vq::ErrorCode Seal(uint8_t* out);
  static bool Check(const uint8_t* in);
  bool IsWritten() const { return size != 0 && address != kNoAddress; }
};
