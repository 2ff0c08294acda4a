// The Pelvra stand-in's object: the filter matcher over the plug-in's copy
// of the host's filter block (rules: FilterMatcher.h).
#pragma once

#include "ExchangeBackup/Siblings/IMatchFilter.h"
#include "Platform/Siblings/Pelvra/FilterMatcher.h"

class CPelvraModule : public CInterfaceImpl<IMatchFilter> {
 public:
  // Copies item index of the block (2988 bytes) into item.
  vq::ErrorCode GetItem(const BYTE* filterBlock, DWORD index, BYTE* item) override;
  // Takes item, a level's path, as the context of the following name tests.
  vq::ErrorCode MatchItem(const char16_t* item, const BYTE* filterBlock) override;
  // 0 when the filter selects the name under the context.
  DWORD TestName(const char16_t* name, const BYTE* filterBlock, DWORD flag) override;

 private:
  CFilterMatcher matcher_;
};
