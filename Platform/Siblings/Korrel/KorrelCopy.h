// The copy of the Korrel stand-in: copies the volume files of a task's image
// set into a destination folder, reporting the percentage copied.
//
// Copy request (2448 bytes, little-endian, texts UTF-16):
//   0     1140  copy destination settings, beginning with the destination
//               text (here a local folder)
//   1140  4     maximum write speed
//   1144  544   image path, 272 characters
//   1688  584   further copy settings
//   2272  160   task name, 80 characters
//   2432  16    task id
//
// Results are error codes of module 0x3F: kind 9 for a bad request, kind
// 0x0E when the task has no image files, kind 0x105 when a file cannot be
// read or written, kind 41 when the progress callback asks to stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Win32/WinTypes.h"

namespace vq {
namespace korrel {

constexpr uint32_t kModule = 0x3F;

struct CopyRequestField {
  enum : size_t {
    kDestination = 0,
    kDestinationBytes = 1140,
    kMaxSpeed = 1140,
    kImagePath = 1144,
    kImagePathChars = 272,
    kExtraSettings = 1688,
    kTaskName = 2272,
    kTaskNameChars = 80,
    kTaskId = 2432,
    kSize = 2448,
  };
};

typedef DWORD (*CopyProgressFn)(void* context, DWORD percent);

class CKorrelCopy {
 public:
  DWORD Copy(const uint8_t* request, CopyProgressFn progress, void* context);
  // The files copied by the last call, destination paths in order.
  const std::vector<std::u16string>& Copied() const { return copied_; }

 private:
  std::vector<std::u16string> copied_;
};

}  // namespace korrel
}  // namespace vq
