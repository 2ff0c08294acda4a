// The Korrel module (0x3F000): the backup copy of a finished image.
#pragma once

#include "ExchangeBackup/VQCallbacks.h"
#include "ExchangeBackup/VQObject.h"

// Size of the copy request.
enum : DWORD { kKorrelCopyRequestSize = 2448 };

class VQ_INTERFACE IKorrel : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x3F000;

  // Position 4: copies the image named by the 2448-byte request, reporting
  // its percentage through the callback.
  virtual vq::ErrorCode CopyImage(const BYTE* request, VQCopyProgressCallback progress, void* context) = 0;
};
