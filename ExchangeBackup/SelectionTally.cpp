#include "ExchangeBackup/SelectionTally.h"

#include <cstring>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/Siblings/IMatchFilter.h"
#include "ExchangeBackup/SingletonT.h"

std::u16string CSelectionTally::Normal(const std::u16string& path) {
  std::u16string out;
  std::u16string level;
  auto flush = [&]() {
    if (level.empty()) return;
    if (!out.empty()) out += u'\\';
    out += level;
    level.clear();
  };
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      flush();
      continue;
    }
    level += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  }
  flush();
  return out;
}

void CSelectionTally::Reached(const char16_t* parentPath, const std::u16string& name, bool wholeSubtree) {
  std::u16string path = parentPath != nullptr ? parentPath : u"";
  path += u'\\';
  path += name;
  const std::u16string normal = Normal(path);
  reached_.insert(normal);
  if (wholeSubtree) subtrees_.insert(normal);
}

bool CSelectionTally::IsReached(const std::u16string& normal) const {
  if (reached_.count(normal) != 0) return true;
  for (size_t at = normal.find(u'\\'); at != std::u16string::npos; at = normal.find(u'\\', at + 1))
    if (subtrees_.count(normal.substr(0, at)) != 0) return true;
  return false;
}

bool CSelectionTally::FirstUnmatched(std::u16string* item) const {
  const uint8_t* copy = CSingletonT<CBackupCommonData>::Instance().GetFilterBlock();
  if (copy == nullptr) return false;
  const uint32_t count = vq::LoadU32(copy, FilterBlock::kItemCount);
  IMatchFilter* matcher = GetMatchFilter("Pelvra");
  if (matcher == nullptr) return false;
  bool found = false;
  uint8_t record[FilterItemRecord::kSize];
  for (uint32_t i = 0; i < count && !found; ++i) {
    std::memset(record, 0, sizeof(record));
    if (matcher->GetItem(copy, i, record) != 0) break;
    char16_t path[FilterItemRecord::kPathChars];
    vq::ReadFieldText(record, FilterItemRecord::kPath, FilterItemRecord::kPathChars, path,
                      FilterItemRecord::kPathChars);
    const std::u16string normal = Normal(path);
    if (normal.empty() || normal == u"*" || IsReached(normal)) continue;
    *item = path;
    found = true;
  }
  matcher->Release();
  return found;
}
