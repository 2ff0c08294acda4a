// CStrandel: the Strandel stand-in's IStrandel. Its open modes:
//   6  read an existing file
//   7  read/write, open or create (flag A set)
//   8  read/write an existing file
//   10 read/write, open or create (flag B set)
// Other modes answer ERROR_INVALID_PARAMETER; a missing file in modes 6 and 8
// ERROR_FILE_NOT_FOUND; a path that is no valid cloud path
// ERROR_PATH_NOT_FOUND.
#pragma once

#include "ExchangeBackup/Siblings/IStrandel.h"

class CStrandel : public CInterfaceImpl<IStrandel> {
 public:
  vq::ErrorCode Open(IStrandelFile** file, const char16_t* path, DWORD mode, DWORD flagA, DWORD flagB) override;
};
