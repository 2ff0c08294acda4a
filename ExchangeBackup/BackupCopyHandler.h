// The backup copy step: hands the finished image to the Korrel module for a
// second copy at another destination, with progress, step texts and
// user-log lines. It runs only when the copy option is set, which no task of
// the Exchange mail backup does.
//
// Copy request (2448 bytes, zero before filling, little-endian):
//   0     1140  the body's copy destination settings (body offset 7976),
//               beginning with the destination text
//   1140  4     maximum write speed (body offset 9721)
//   1144  544   image path, 272 characters: the task's image path when set,
//               else the body's image path
//   1688  584   further copy settings (body offset 6264)
//   2272  160   task name, 80 characters (the alternative name when not
//               empty, else the name)
//   2432  16    task id
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

struct CopyRequest {
  enum : size_t {
    kDestination = 0,
    kDestinationBytes = 1140,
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

class CBackupCopyHandler {
 public:
  // The flow's step: 0 without the copy option.
  vq::ErrorCode HandleBackupCopy();
  vq::ErrorCode Copy();

  // Fills a copy request from the body and the task's image path.
  static void BuildRequest(const CCommandBody& body, const char16_t* imagePath, uint8_t request[CopyRequest::kSize]);
  // The progress callback handed to the Korrel module.
  static DWORD CopyProgress(void* context, DWORD percent);
  // "Failed to copy the image files from %s to %s." with the shown image
  // path and the destination.
  static void CopyFailureText(const CCommandBody& body, char16_t* buffer, size_t size);
  // The image path as shown: a cloud path without its account prefixes,
  // else its folder.
  static int DisplayPath(const char16_t* path, char16_t* buffer, size_t size);
  static int IsCloudPath(const char16_t* path);
};
