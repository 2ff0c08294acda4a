// One element of a compound file held in memory: a storage with its
// children, or a stream with its bytes. The whole file is a tree of these
// under the root storage; it is read and written whole.
#pragma once

#include "Platform/Storage/StorageTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace vq::storage {

struct CompoundEntry {
  std::u16string name;
  bool isStorage = false;
  CLSID clsid{};
  DWORD stateBits = 0;
  FILETIME created{};
  FILETIME modified{};
  std::vector<uint8_t> data;                             // streams
  std::vector<std::shared_ptr<CompoundEntry>> children;  // storages

  // The child of that name (names compare without regard to case), or null.
  std::shared_ptr<CompoundEntry> Find(std::u16string_view childName) const;
  bool Remove(std::u16string_view childName);
};

// Element names hold 1 to 31 characters and none of '/', '\', ':', '!'.
bool IsValidElementName(std::u16string_view name);

// The order of siblings in the file's directory: shorter names first, then
// by upper-cased code units.
int CompareElementNames(std::u16string_view a, std::u16string_view b);

}  // namespace vq::storage
