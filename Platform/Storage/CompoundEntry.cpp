#include "Platform/Storage/CompoundEntry.h"

#include <algorithm>

namespace vq::storage {
namespace {

// Storages of at most this many children are searched by a scan.
constexpr size_t kScanned = 8;

uint32_t NameHash(std::u16string_view name) {
  uint32_t hash = 2166136261u;
  for (char16_t c : name) hash = (hash ^ ElementNameUpper(c)) * 16777619u;
  return hash;
}

// CompareElementNames(a, b) == 0, upper-casing only where the units differ.
bool SameElementName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && ElementNameUpper(a[i]) != ElementNameUpper(b[i])) return false;
  return true;
}

}  // namespace

char16_t ElementNameUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  // Latin-1 and Latin Extended-A letters of the usual names.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  return c;
}

int CompareElementNames(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = ElementNameUpper(a[i]);
    char16_t y = ElementNameUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void CompoundEntry::Add(std::shared_ptr<CompoundEntry> child) {
  hashes_.push_back(NameHash(child->name));
  children_.push_back(std::move(child));
  if (index_.empty() ? children_.size() > kScanned : 2 * children_.size() > index_.size())
    Reindex();
  else if (!index_.empty())
    IndexChild(static_cast<uint32_t>(children_.size() - 1));
}

void CompoundEntry::Reindex() {
  index_.clear();
  if (children_.size() <= kScanned) return;
  size_t slots = 16;
  while (slots < 4 * children_.size()) slots *= 2;
  index_.assign(slots, 0);
  for (uint32_t i = 0; i < children_.size(); ++i) IndexChild(i);
}

void CompoundEntry::IndexChild(uint32_t i) {
  const std::u16string& added = children_[i]->name;
  const uint32_t hash = hashes_[i];
  const size_t mask = index_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    if (index_[at] == 0) {
      index_[at] = i + 1;
      return;
    }
    const size_t other = index_[at] - 1;
    if (hashes_[other] == hash && SameElementName(children_[other]->name, added)) return;  // the first of a name stays
  }
}

size_t CompoundEntry::IndexOf(std::u16string_view childName) const {
  const uint32_t hash = NameHash(childName);
  if (index_.empty()) {
    for (size_t i = 0; i < children_.size(); ++i)
      if (hashes_[i] == hash && SameElementName(children_[i]->name, childName)) return i;
    return kNone;
  }
  const size_t mask = index_.size() - 1;
  for (size_t at = hash & mask; index_[at] != 0; at = (at + 1) & mask) {
    const size_t i = index_[at] - 1;
    if (hashes_[i] == hash && SameElementName(children_[i]->name, childName)) return i;
  }
  return kNone;
}

std::shared_ptr<CompoundEntry> CompoundEntry::Find(std::u16string_view childName) const {
  const size_t i = IndexOf(childName);
  return i == kNone ? nullptr : children_[i];
}

bool CompoundEntry::Remove(std::u16string_view childName) {
  const size_t i = IndexOf(childName);
  if (i == kNone) return false;
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
  hashes_.erase(hashes_.begin() + static_cast<std::ptrdiff_t>(i));
  // A second child of the name (a damaged file) is found from now on.
  Reindex();
  return true;
}

bool CompoundEntry::Rename(std::u16string_view from, const std::u16string& to) {
  const size_t i = IndexOf(from);
  if (i == kNone) return false;
  children_[i]->name = to;
  hashes_[i] = NameHash(to);
  Reindex();
  return true;
}

bool IsValidElementName(std::u16string_view name) {
  // 31 characters and a closing null fill the 64-byte name field of a directory entry.
  if (name.empty() || name.size() > 31) return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return false;
  return true;
}

}  // namespace vq::storage
