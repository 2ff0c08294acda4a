/*
 * Collects selected paths and lays them out as one contiguous block, a header of sizes and counts
 * followed by fixed-size items in the order added.
 */
#include "Tools/hostblocks/FilterBlockBuilder.h"

#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/LeBytes.h"

bool CFilterBlockBuilder::AddPath(const std::u16string& path) {
  // The extra one leaves room for the terminating zero, so a path of exactly kPathChars units is
  // refused and nothing is stored.
  if (path.size() + 1 > FilterItemRecord::kPathChars) return false;
  paths_.push_back(path);
  return true;
}

std::vector<uint8_t> CFilterBlockBuilder::Build() const {
  const size_t header = FilterBlock::kMinHeaderSize;
  std::vector<uint8_t> block(header + paths_.size() * FilterItemRecord::kSize, 0);
  vq::StoreU32(block.data(), FilterBlock::kHeaderSize, static_cast<uint32_t>(header));
  vq::StoreU32(block.data(), FilterBlock::kTotalSize, static_cast<uint32_t>(block.size()));
  vq::StoreU32(block.data(), FilterBlock::kItemCount, static_cast<uint32_t>(paths_.size()));
  for (size_t i = 0; i < paths_.size(); ++i) {
    uint8_t* item = block.data() + header + i * FilterItemRecord::kSize;
    vq::WriteFieldText(item, FilterItemRecord::kPath, FilterItemRecord::kPathChars, paths_[i].c_str());
  }
  return block;
}
