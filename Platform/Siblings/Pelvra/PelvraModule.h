// The Pelvra stand-in's object. So far it answers its interface id, refuses
// item reads and matches with kind 6 and selects no name.
#pragma once

#include "ExchangeBackup/Siblings/IMatchFilter.h"

class CPelvraModule : public CInterfaceImpl<IMatchFilter> {
 public:
  vq::ErrorCode GetItem(const BYTE* filterBlock, DWORD index, BYTE* item) override;
  vq::ErrorCode MatchItem(const char16_t* item, const BYTE* filterBlock) override;
  DWORD TestName(const char16_t* name, const BYTE* filterBlock, DWORD flag) override;
};
