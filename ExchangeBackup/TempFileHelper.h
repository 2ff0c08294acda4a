// The path of the message reader's temporary file "~QUENFIELD~MAPI.mapi":
// in the system's temporary folder, or at the root of a drive when that
// cannot be used.
#pragma once

#include <cstddef>

#include "ExchangeBackup/VolumeFinder.h"

class CTempFileHelper {
 public:
  static constexpr const char16_t* kFileName = u"~QUENFIELD~MAPI.mapi";

  // Mode 0 the temporary folder, mode 1 the fallback root; 1 when the path
  // and its terminator fit capacity characters, else 0.
  int BuildTempFilePath(char16_t* buffer, size_t capacity, int mode) const;
  // The system's temporary folder (at most 259 characters); 1 or 0.
  int GetTempFolder(char16_t* buffer, size_t capacity) const;
  // "L:\" for the drive with the most free space (drives whose space cannot
  // be read count as 0); 0 without drives or with capacity below 260.
  int GetFallbackRoot(char16_t* buffer, size_t capacity) const;

  CVolumeFinder& GetVolumeFinder() { return finder_; }

 private:
  CVolumeFinder finder_;
};
