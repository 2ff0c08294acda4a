// The image callback: how the image's files and its volume set put their
// questions to the other side (the function and context the image received
// at Open, handed out by the Dravix module).
//
// A call is callback(context, message id, payload) with a payload of 1092
// bytes, zeroed before each request. The result is a 32-bit code: 0 = go on
// (retry, or the request was answered in the payload); kind 26 or 41 = the
// user cancelled; anything else = stop.
#pragma once

#include <cstddef>

#include "ExchangeBackup/VQCallbacks.h"
#include "Platform/Win32/WinTypes.h"

typedef VQImageCallback PFN_IMAGE_CALLBACK;

namespace vq {

constexpr size_t kImageCallbackPayloadSize = 1092;

// Message ids of the image callback.
enum : DWORD {
  kImageMsgVolumePath = 2,       // path of a volume to read (volume set)
  kImageMsgReadFailed = 3,       // a read failed: retry?
  kImageMsgDestinationFull = 6,  // the disk is full: retry?
  kImageMsgNextVolume = 7,       // begin a new volume file / end of writing (volume set)
  kImageMsgCloudFull = 34,       // the cloud destination is full: retry?
};

}  // namespace vq
