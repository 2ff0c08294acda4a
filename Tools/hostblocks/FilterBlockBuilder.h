// Builds a filter block as the host hands it to AddFilter: a 56-byte header
// and one 2988-byte item per selected path (ExchangeBackup/FilterBlock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFilterBlockBuilder {
 public:
  // Adds an item; false when the path does not fit the item's path field.
  bool AddPath(const std::u16string& path);
  // The block with every item added so far.
  std::vector<uint8_t> Build() const;

 private:
  std::vector<std::u16string> paths_;
};
