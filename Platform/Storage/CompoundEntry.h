// One element of a compound file held in memory: a storage with its
// children, or a stream with its bytes. The whole file is a tree of these
// under the root storage; it is read and written whole.
#pragma once

#include "Platform/Storage/StorageTypes.h"

#include <map>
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
  // The same for a child whose ElementNameKey the caller has at hand.
  void Add(std::shared_ptr<CompoundEntry> child, std::u16string key);
  // The child of that name (names compare without regard to case), or null;
  // of two children of one name (a damaged file), the first added. Found
  // through an index, so that a storage of many children (a message of many
  // recipients) is built in about linear time.
  std::shared_ptr<CompoundEntry> Find(std::u16string_view childName) const;
  // The same by a name's ElementNameKey.
  std::shared_ptr<CompoundEntry> FindKey(const std::u16string& key) const;
  bool Remove(std::u16string_view childName);
  // Renames the child found by from to to; false when there is none.
  bool Rename(std::u16string_view from, const std::u16string& to);

 private:
  void Index(const std::shared_ptr<CompoundEntry>& child);
  void Unindex(const std::shared_ptr<CompoundEntry>& child);

  std::vector<std::shared_ptr<CompoundEntry>> children_;
  // Upper-cased name (ElementNameKey) -> the first child of that name.
  std::map<std::u16string, std::shared_ptr<CompoundEntry>> byName_;
};

// Element names hold 1 to 31 characters and none of '/', '\', ':', '!'.
bool IsValidElementName(std::u16string_view name);

// The order of siblings in the file's directory: shorter names first, then
// by upper-cased code units.
int CompareElementNames(std::u16string_view a, std::u16string_view b);

// One code unit upper-cased as CompareElementNames does.
char16_t ElementNameUpper(char16_t c);

// The name with its letters upper-cased as CompareElementNames does: two
// names compare equal exactly when their keys are equal.
std::u16string ElementNameKey(std::u16string_view name);

}  // namespace vq::storage
