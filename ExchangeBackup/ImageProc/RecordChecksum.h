// The header checksum of a small record over its own bytes, computed with
// its checksum field counted as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Utility.h"

namespace vq {

// Zeroes the field, computes the checksum over `size` bytes and stores it.
inline ErrorCode SealRecordChecksum(uint8_t* record, size_t size, size_t fieldOffset, uint32_t* checksum) {
  std::memset(record + fieldOffset, 0, 4);
  uint32_t sum = 0;
  ErrorCode rc = CalcChecksum32(record, static_cast<uint32_t>(size), &sum);
  if (rc != 0) return rc;
  *checksum = sum;
  StoreU32(record + fieldOffset, sum);
  return 0;
}

// For records of at most 32 bytes.
inline bool CheckRecordChecksum(const uint8_t* record, size_t size, size_t fieldOffset) {
  if (record == nullptr || size > 32) return false;
  uint8_t copy[32];
  std::memcpy(copy, record, size);
  std::memset(copy + fieldOffset, 0, 4);
  return VerifyChecksum32(copy, static_cast<uint32_t>(size), LoadU32(record + fieldOffset));
}

}  // namespace vq
