// The Korrel module (0x3F000): the backup copy of a finished image.
#pragma once

#include <cstddef>

#include "ExchangeBackup/VQCallbacks.h"
#include "ExchangeBackup/VQObject.h"

// The copy request that the backup copy step hands to CopyImage (2448
// bytes, zero before filling, little-endian, texts UTF-16):
//   0     1140  the copy destination settings (command body offset 7976),
//               beginning with the destination text
//   1140  4     maximum write speed (command body offset 9721)
//   1144  544   image path, 272 characters
//   1688  584   further copy settings (command body offset 6264)
//   2272  160   task name, 80 characters
//   2432  16    task id
struct KorrelCopyRequest {
  enum : size_t {
    kDestination = 0,
    kDestinationBytes = 1140,
    kDestinationChars = kDestinationBytes / 2,
    kMaxSpeed = 1140,
    kImagePath = 1144,
    kImagePathChars = 272,
    kExtraSettings = 1688,
    kExtraSettingsBytes = 584,
    kTaskName = 2272,
    kTaskNameChars = 80,
    kTaskId = 2432,
    kSize = 2448,
  };
};

class VQ_INTERFACE IKorrel : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x3F000;

  // Position 4: copies the image named by the request, reporting
  // its percentage through the callback.
  virtual vq::ErrorCode CopyImage(const BYTE* request, VQCopyProgressCallback progress, void* context) = 0;
};
