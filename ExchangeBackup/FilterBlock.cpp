/*
 * Checks a filter block's two size fields, so that something follows the header: with header size
 * 56, total 56 is refused and 57 passes.
 */
#include "ExchangeBackup/FilterBlock.h"

#include "ExchangeBackup/LeBytes.h"

vq::ErrorCode CheckFilterBlock(const void* block) {
  if (block == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  uint32_t header = vq::LoadU32(block, FilterBlock::kHeaderSize);
  uint32_t total = vq::LoadU32(block, FilterBlock::kTotalSize);
  if (header < FilterBlock::kMinHeaderSize || total <= header)
    return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  return 0;
}
