/*
 * Builds the task block and checks one read back, both taking the CRC-64 over all 4096 bytes with
 * the CRC field zero.
 */
#include "ExchangeBackup/ImageProc/TaskBlock.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/ImageProc/Utility.h"

uint64_t TaskBlock::LoadTaskValue(const uint8_t* block) { return vq::LoadU64(block + kOffTaskValue); }

bool TaskBlock::Check(const uint8_t* block) {
  if (block == nullptr || std::memcmp(block, "TASK", 4) != 0) return false;
  // Works on a copy so that the field can be zeroed without changing the caller's block.
  uint8_t copy[kSize];
  std::memcpy(copy, block, kSize);
  std::memset(copy + kOffCrc, 0, 8);
  uint64_t crc = 0;
  return CalcCrc64(copy, kSize, &crc) == 0 && crc == vq::LoadU64(block + kOffCrc);
}

namespace vq {

ErrorCode BuildTaskBlock(const ImageParam& param, uint8_t* block) {
  std::memset(block, 0, TaskBlock::kSize);
  std::memcpy(block, "TASK", 4);
  // A name of 80 characters fills its 160 bytes right up to offset 172, leaving no room for a
  // terminating zero.
  StoreWide(block + TaskBlock::kOffTaskName, param.szTaskName, WideLength(param.szTaskName, 80));
  StoreWide(block + TaskBlock::kOffDescription, param.szDescription, WideLength(param.szDescription, 1024));
  StoreWide(block + TaskBlock::kOffImageName, param.szImageName, WideLength(param.szImageName, 260));
  StoreU64(block + TaskBlock::kOffTaskValue, param.nTaskValue);
  uint64_t crc = 0;
  // Comes last because the CRC covers every field; its own is still 0 from the memset.
  ErrorCode rc = CalcCrc64(block, TaskBlock::kSize, &crc);
  if (rc != 0) return rc;
  StoreU64(block + TaskBlock::kOffCrc, crc);
  return 0;
}

}  // namespace vq
