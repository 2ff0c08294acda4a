/*
 * Looks up, removes and orders the elements of a storage through one name comparison, so all of
 * them agree on which names are equal.
 */
#include "Platform/Storage/CompoundEntry.h"

#include <algorithm>

namespace vq::storage {
namespace {

// Works on single code units: 0x61 becomes 0x41 and 0xE9 becomes 0xC9. 0xF7 is the division sign
// and stays, as does everything from 0xFF up.
char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  // Latin-1 and Latin Extended-A letters of the usual names.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  return c;
}

}  // namespace

int CompareElementNames(std::u16string_view a, std::u16string_view b) {
  // Length decides before any letter, so "b" comes before "aa".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = Upper(a[i]);
    char16_t y = Upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::shared_ptr<CompoundEntry> CompoundEntry::Find(std::u16string_view childName) const {
  for (const auto& child : children)
    if (CompareElementNames(child->name, childName) == 0) return child;
  return nullptr;
}

bool CompoundEntry::Remove(std::u16string_view childName) {
  auto it = std::find_if(children.begin(), children.end(), [&](const std::shared_ptr<CompoundEntry>& child) {
    return CompareElementNames(child->name, childName) == 0;
  });
  if (it == children.end()) return false;
  // Only the list's reference goes; the entry lives on while someone else holds it.
  children.erase(it);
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
