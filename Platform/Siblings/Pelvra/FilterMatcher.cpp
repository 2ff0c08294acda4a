#include "Platform/Siblings/Pelvra/FilterMatcher.h"

#include <cstring>

#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/LeBytes.h"

namespace {

const uint32_t kModulePelvra = 0x1C;

vq::ErrorCode Invalid(uint32_t line) { return vq::MakeError(line, kModulePelvra, vq::kErrInvalidArgument); }

// Only a to z are folded, by their fixed distance of 32 ('a' is 97, 'A' is 65); other letters must
// match exactly.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool SameLevel(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool IsEverything(const std::vector<std::u16string>& item) { return item.size() == 1 && item[0] == u"*"; }

// True when the first levels of longer are shorter.
bool IsPrefix(const std::vector<std::u16string>& shorter, const std::vector<std::u16string>& longer) {
  // Equal lengths pass, so a path is a prefix of itself, and an empty list is a prefix of every
  // path.
  if (shorter.size() > longer.size()) return false;
  for (size_t i = 0; i < shorter.size(); ++i)
    if (!SameLevel(shorter[i], longer[i])) return false;
  return true;
}

}  // namespace

vq::ErrorCode CFilterMatcher::ReadItem(const uint8_t* block, uint32_t index, uint8_t* out) {
  if (block == nullptr || out == nullptr) return Invalid(__LINE__);
  // Held in 64 bits so that header + index * record size cannot wrap around and pass the
  // comparison with total.
  uint64_t header = vq::LoadU32(block, FilterBlock::kHeaderSize);
  uint64_t total = vq::LoadU32(block, FilterBlock::kTotalSize);
  uint32_t count = vq::LoadU32(block, FilterBlock::kItemCount);
  if (index >= count) return Invalid(__LINE__);
  uint64_t start = header + static_cast<uint64_t>(index) * FilterItemRecord::kSize;
  if (header < FilterBlock::kMinHeaderSize || start + FilterItemRecord::kSize > total) return Invalid(__LINE__);
  std::memcpy(out, block + start, FilterItemRecord::kSize);
  return 0;
}

vq::ErrorCode CFilterMatcher::ReadPaths(const uint8_t* block, std::vector<std::u16string>* paths) {
  if (block == nullptr) return Invalid(__LINE__);
  uint32_t count = vq::LoadU32(block, FilterBlock::kItemCount);
  paths->clear();
  uint8_t item[FilterItemRecord::kSize];
  for (uint32_t i = 0; i < count; ++i) {
    vq::ErrorCode rc = ReadItem(block, i, item);
    if (rc != 0) return rc;
    paths->push_back(vq::LoadFieldText(item, FilterItemRecord::kPath, FilterItemRecord::kPathChars));
  }
  return 0;
}

std::vector<std::u16string> CFilterMatcher::Split(const std::u16string& path) {
  std::vector<std::u16string> levels;
  std::u16string current;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      if (!current.empty()) levels.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) levels.push_back(current);
  return levels;
}

bool CFilterMatcher::Selects(const std::vector<std::u16string>& item, const std::vector<std::u16string>& path) {
  // The last test lets ancestors through: for the item DB1\Box the path DB1 is selected, so the
  // walk can go down to Box.
  return IsEverything(item) || IsPrefix(item, path) || IsPrefix(path, item);
}

bool CFilterMatcher::SelectsWhole(const std::vector<std::u16string>& item, const std::vector<std::u16string>& path) {
  return IsEverything(item) || IsPrefix(item, path);
}

vq::ErrorCode CFilterMatcher::SetContext(const char16_t* path, const uint8_t* block) {
  if (path == nullptr || block == nullptr) return Invalid(__LINE__);
  // A block that does not hold its items ends the walk's level here rather
  // than selecting nothing without a word.
  std::vector<std::u16string> items;
  vq::ErrorCode rc = ReadPaths(block, &items);
  if (rc != 0) return rc;
  // Set only after the block has passed, so a failed call leaves the earlier context in force.
  context_ = Split(path);
  return 0;
}

vq::ErrorCode CFilterMatcher::TestName(const char16_t* name, const uint8_t* block, uint32_t flag) const {
  if (name == nullptr) return Invalid(__LINE__);
  std::vector<std::u16string> items;
  vq::ErrorCode rc = ReadPaths(block, &items);
  if (rc != 0) return rc;
  // With a non-zero flag the special name is treated like an ordinary one and appended to the
  // context.
  const bool every = flag == 0 && std::u16string(name) == kEveryName;
  std::vector<std::u16string> path = context_;
  if (!every)
    for (const std::u16string& level : Split(name)) path.push_back(level);
  for (const std::u16string& text : items) {
    std::vector<std::u16string> item = Split(text);
    // An item without levels would be a prefix of every path and so select everything; it is
    // skipped instead.
    if (item.empty()) continue;
    if (every ? SelectsWhole(item, path) : Selects(item, path)) return 0;
  }
  // A plain "not selected", not an error code; a block with no items ends here too.
  return 1;
}
