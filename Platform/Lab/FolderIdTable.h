// The lab's folders by the bytes of their entry ids, in one array (open
// addressing with linear probes): no block per folder, one probe for most
// look-ups. The folders hold their ids; the table holds pointers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Lab/LabModel.h"

namespace vq::lab {

class FolderIdTable {
 public:
  void Reserve(size_t count);
  // A folder of an id already held takes its place.
  void Put(const Folder* folder);
  const Folder* Find(std::string_view id) const;

 private:
  struct Slot {
    uint64_t hash = 0;
    const Folder* folder = nullptr;
  };
  static uint64_t Hash(std::string_view id);
  static std::string_view IdOf(const Folder& folder);
  void Place(uint64_t hash, const Folder* folder);

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t count_ = 0;
};

}  // namespace vq::lab
