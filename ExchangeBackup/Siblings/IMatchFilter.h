// The Pelvra module's filter matcher (0x1C000). Every call gets the plug-in's
// copy of the host's filter block.
#pragma once

#include "ExchangeBackup/VQObject.h"

// The filter item record filled by GetItem: 2988 bytes, the item's path a
// wide text at offset 4.
enum : DWORD { kFilterItemRecordSize = 2988, kFilterItemPathOffset = 4 };

class VQ_INTERFACE IMatchFilter : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x1C000;

  virtual vq::ErrorCode Reserved4() { return 0; }
  // Position 5: fills the 2988-byte record of item index.
  virtual vq::ErrorCode GetItem(const BYTE* filterBlock, DWORD index, BYTE* item) = 0;
  virtual vq::ErrorCode Reserved6() { return 0; }
  // Position 7: matches the item (a path) against the filter; the node walk
  // takes the result as it is.
  virtual vq::ErrorCode MatchItem(const char16_t* item, const BYTE* filterBlock) = 0;
  // Position 8: 0 when the name is selected, anything else when it is not.
  virtual DWORD TestName(const char16_t* name, const BYTE* filterBlock, DWORD flag) = 0;
};
