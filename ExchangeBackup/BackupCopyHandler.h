// The backup copy step: hands the finished image to the Korrel module for a
// second copy at another destination, with progress, step texts and
// user-log lines. It runs only when the copy option is set, which no task of
// the Exchange mail backup does.
//
// The copy request (KorrelCopyRequest, ExchangeBackup/Siblings/IKorrel.h)
// carries the task's image path when set, else the body's image path, and
// the alternative task name when not empty, else the name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/Siblings/IKorrel.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CBackupCopyHandler {
 public:
  // The flow's step: 0 without the copy option.
  vq::ErrorCode HandleBackupCopy();
  vq::ErrorCode Copy();

  // Fills a copy request from the body and the task's image path.
  static void BuildRequest(const CCommandBody& body, const char16_t* imagePath,
                           uint8_t request[KorrelCopyRequest::kSize]);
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
