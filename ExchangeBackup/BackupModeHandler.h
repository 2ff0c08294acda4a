// Settles, before the image is created, where the image goes and which
// backup type it really gets.
//
// The Dravix module resolves the image path of the task and sets the task
// up; an incremental or differential backup is pointed at its base image,
// and becomes a full backup when no base image exists (media types other
// than 32 and 64), or when the path of the base cannot be resolved on media
// type 64 and the task runs unattended. The outcome is written back into the
// host's command body: the image path and the backup type.
#pragma once

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/VQError.h"

class IDravix;

class CBackupModeHandler {
 public:
  enum : size_t { kResolvedPathChars = 260 };
  enum : uint8_t { kMediaOptical = 32, kMediaOther = 64 };

  // Takes the command block from the task state and the Dravix module from
  // the backup helper; kind 5 when one is missing.
  vq::ErrorCode AdjustBackupMode();
  // The same on a given body and module.
  vq::ErrorCode Adjust(CCommandBody& body, IDravix* dravix);

  // 1 when the Dravix module knows image files of the task at that path.
  static int HasBaseImage(IDravix* dravix, const uint32_t taskId[4], const char16_t* imagePath);

 private:
  vq::ErrorCode FullPath(CCommandBody& body, IDravix* dravix);
  vq::ErrorCode MediaPath(CCommandBody& body, IDravix* dravix);
  vq::ErrorCode IncrementalPath(CCommandBody& body, IDravix* dravix);
  // Writes the resolved path back into the body (or clears the body's path
  // when nothing was resolved).
  void Finish(CCommandBody& body, const char16_t* resolved);
};
