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
  std::u16string name;  // changed through the parent's Rename only
  bool isStorage = false;
  CLSID clsid{};
  DWORD stateBits = 0;
  FILETIME created{};
  FILETIME modified{};
  std::vector<uint8_t> data;  // streams

  // Storages: the children in the order they were added.
  const std::vector<std::shared_ptr<CompoundEntry>>& Children() const { return children_; }
  void Add(std::shared_ptr<CompoundEntry> child);
  // The child of that name (names compare without regard to case), or null;
  // of two children of one name (a damaged file), the first added. A storage
  // of many children is searched through a hash index, so that it (a message
  // of many recipients) is built in about linear time.
  std::shared_ptr<CompoundEntry> Find(std::u16string_view childName) const;
  bool Remove(std::u16string_view childName);
  // Renames the child found by from to to; false when there is none.
  bool Rename(std::u16string_view from, const std::u16string& to);

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // The place in children_ of the first child of that name, or kNone.
  size_t IndexOf(std::u16string_view childName) const;
  // Builds the index anew (empty while a scan is as quick).
  void Reindex();
  // Enters children_[i] unless a child of its name is there already.
  void IndexChild(uint32_t i);

  std::vector<std::shared_ptr<CompoundEntry>> children_;
  // The hash of each child's upper-cased name, beside children_.
  std::vector<uint32_t> hashes_;
  // Open addressing by the hash of the upper-cased name: the place in
  // children_ plus one, 0 for a free slot; a power of two in size, at most
  // half full.
  std::vector<uint32_t> index_;
};

// Element names hold 1 to 31 characters and none of '/', '\', ':', '!'.
bool IsValidElementName(std::u16string_view name);

// The order of siblings in the file's directory: shorter names first, then
// by upper-cased code units.
int CompareElementNames(std::u16string_view a, std::u16string_view b);

// One code unit upper-cased as CompareElementNames does.
char16_t ElementNameUpper(char16_t c);

}  // namespace vq::storage
