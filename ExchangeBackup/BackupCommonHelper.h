// The holder of the two sibling modules that a backup task keeps for its
// whole life: Dravix (image paths, image callback, image check) and Korrel
// (backup copy). Both are required; the task does not start without them.
#pragma once

#include "ExchangeBackup/Siblings/IDravix.h"
#include "ExchangeBackup/Siblings/IKorrel.h"
#include "ExchangeBackup/VQCallbacks.h"

class CBackupCommonHelper {
 public:
  CBackupCommonHelper() = default;
  CBackupCommonHelper(const CBackupCommonHelper&) = delete;
  CBackupCommonHelper& operator=(const CBackupCommonHelper&) = delete;

  // Obtains the objects still missing: 1 when both are held, else 0.
  int LoadModules();
  // Releases both objects (Dravix first) and forgets them.
  void ReleaseModules();

  // Registers the host channel's message dispatcher, then its tick callback,
  // with this object as their context. No Dravix object: kind 5; a refused
  // dispatcher registration returns the module's code; the tick
  // registration's result is ignored.
  vq::ErrorCode RegisterImageCallbacks(VQImageCallback dispatcher, VQTickCallback tick);
  // The callback and context for the image's Open, from the Dravix module.
  // No Dravix object: kind 5.
  vq::ErrorCode GetImageOpenValues(VQImageCallback* callback, void** context);

  IDravix* GetDravixObject() const { return dravix_; }
  IKorrel* GetKorrelObject() const { return korrel_; }

 private:
  IDravix* dravix_ = nullptr;
  IKorrel* korrel_ = nullptr;
};
