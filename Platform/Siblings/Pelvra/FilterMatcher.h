// The filter rules of the Pelvra module.
//
// A filter block holds items, each with a path of levels separated by '\'
// or '/' (storage group or database, database, mailbox, top-level folder).
// An item selects its own path, everything under it, and its ancestors (so
// that the walk reaches it); the item "*" selects everything. Names are
// compared without regard to ASCII case; empty levels (doubled, leading or
// trailing separators) are ignored.
//
// The walk asks level by level: MatchItem names the level's own path (the
// context), TestName a child of it. The name ":?<*>" with flag 0 stands for
// every child and is selected only when the whole subtree of the context is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeBackup/VQError.h"

class CFilterMatcher {
 public:
  static constexpr const char16_t* kEveryName = u":?<*>";

  // Copies item index of the block into out (2988 bytes). Kind 0x245 for
  // an index beyond the count or an item beyond the block's total size.
  static vq::ErrorCode ReadItem(const uint8_t* block, uint32_t index, uint8_t* out);
  // The paths of every item of the block; kind 0x245 when the block's sizes
  // do not hold its items.
  static vq::ErrorCode ReadPaths(const uint8_t* block, std::vector<std::u16string>* paths);

  // Sets the context for the following name tests; kind 0x245 for a null
  // path or block, or a block that does not hold its items.
  vq::ErrorCode SetContext(const char16_t* path, const uint8_t* block);
  // 0 when the filter selects the name under the context, else 1; kind
  // 0x245 for a null name or block, or a block that does not hold its items.
  vq::ErrorCode TestName(const char16_t* name, const uint8_t* block, uint32_t flag) const;

  // The rules on split paths.
  static std::vector<std::u16string> Split(const std::u16string& path);
  static bool Selects(const std::vector<std::u16string>& item, const std::vector<std::u16string>& path);
  static bool SelectsWhole(const std::vector<std::u16string>& item, const std::vector<std::u16string>& path);

 private:
  std::vector<std::u16string> context_;
};
