#include "ExchangeBackup/FilterParser.h"

#include <cstring>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/SingletonT.h"

int CFilterParser::PathDepth(const char16_t* path, size_t maxChars) {
  int separators = 0;
  // Stopping at 3 keeps the result a valid index into the four counters: "*" gives 0, "A\B" gives
  // 1 and "A\B\C\D\E" gives 3.
  for (size_t i = 0; i < maxChars && path[i] != 0 && separators < 3; ++i)
    if (path[i] == u'\\' || path[i] == u'/') ++separators;
  return separators;
}

vq::ErrorCode CFilterParser::Parse(uint32_t counters[4]) {
  const uint8_t* copy = CSingletonT<CBackupCommonData>::Instance().GetFilterBlock();
  if (copy == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  uint32_t count = vq::LoadU32(copy, FilterBlock::kItemCount);
  if (count == 0) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  IMatchFilter* matcher = GetMatchFilter("Pelvra");
  if (matcher == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  itemCount_ = count;
  uint8_t item[FilterItemRecord::kSize];
  vq::ErrorCode rc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(item, 0, sizeof(item));
    rc = matcher->GetItem(copy, i, item);
    if (rc != 0) break;
    char16_t path[FilterItemRecord::kPathChars];
    vq::ReadFieldText(item, FilterItemRecord::kPath, FilterItemRecord::kPathChars, path, FilterItemRecord::kPathChars);
    ++counters[PathDepth(path, FilterItemRecord::kPathChars)];
  }
  matcher->Release();
  return rc;
}
