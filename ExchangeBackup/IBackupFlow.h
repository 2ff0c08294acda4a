// The work of a backup task in five operations, called in order by the
// task run: prepare, the node walk, the image check, the backup copy and
// the end.
#pragma once

#include "ExchangeBackup/VQError.h"

class IBackupFlow {
 public:
  virtual ~IBackupFlow() = default;
  virtual vq::ErrorCode Prepare() = 0;
  virtual vq::ErrorCode HandleBackup() = 0;
  virtual vq::ErrorCode CheckImage() = 0;
  virtual vq::ErrorCode HandleBackupCopy() = 0;
  // Always 0.
  virtual vq::ErrorCode End(vq::ErrorCode result, bool failed) = 0;
};
