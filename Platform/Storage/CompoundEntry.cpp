#include "Platform/Storage/CompoundEntry.h"

#include <algorithm>

namespace vq::storage {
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

std::u16string ElementNameKey(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key) c = ElementNameUpper(c);
  return key;
}

void CompoundEntry::Add(std::shared_ptr<CompoundEntry> child) {
  std::u16string key = ElementNameKey(child->name);
  Add(std::move(child), std::move(key));
}

void CompoundEntry::Add(std::shared_ptr<CompoundEntry> child, std::u16string key) {
  byName_.emplace(std::move(key), child);  // the first of a name stays
  children_.push_back(std::move(child));
}

void CompoundEntry::Index(const std::shared_ptr<CompoundEntry>& child) {
  byName_.emplace(ElementNameKey(child->name), child);  // the first of a name stays
}

void CompoundEntry::Unindex(const std::shared_ptr<CompoundEntry>& child) {
  const std::u16string key = ElementNameKey(child->name);
  auto it = byName_.find(key);
  if (it == byName_.end() || it->second != child) return;
  byName_.erase(it);
  // A second child of the name (a damaged file) is found from now on.
  for (const auto& other : children_) {
    if (other != child && ElementNameKey(other->name) == key) {
      byName_.emplace(key, other);
      break;
    }
  }
}

std::shared_ptr<CompoundEntry> CompoundEntry::Find(std::u16string_view childName) const {
  return FindKey(ElementNameKey(childName));
}

std::shared_ptr<CompoundEntry> CompoundEntry::FindKey(const std::u16string& key) const {
  auto it = byName_.find(key);
  return it == byName_.end() ? nullptr : it->second;
}

bool CompoundEntry::Remove(std::u16string_view childName) {
  std::shared_ptr<CompoundEntry> child = Find(childName);
  if (!child) return false;
  children_.erase(std::find(children_.begin(), children_.end(), child));
  Unindex(child);
  return true;
}

bool CompoundEntry::Rename(std::u16string_view from, const std::u16string& to) {
  std::shared_ptr<CompoundEntry> child = Find(from);
  if (!child) return false;
  Unindex(child);
  child->name = to;
  Index(child);
  return true;
}

bool IsValidElementName(std::u16string_view name) {
  if (name.empty() || name.size() > 31) return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return false;
  return true;
}

}  // namespace vq::storage
