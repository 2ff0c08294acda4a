// Counts the items of the filter copy by their depth: the number of '\' or
// '/' in the item's path, 3 standing for three or more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQError.h"

class CFilterParser {
 public:
  // Adds one to counters[depth] for every item of the filter copy. Kind 5
  // without a copy, without items or without a matcher; a failed item read
  // ends the parse with its code, the counts standing as far as they got.
  vq::ErrorCode Parse(uint32_t counters[4]);
  uint32_t GetItemCount() const { return itemCount_; }

  // The depth of a path of at most maxChars characters: 0..3.
  static int PathDepth(const char16_t* path, size_t maxChars);

 private:
  uint32_t itemCount_ = 0;
};
