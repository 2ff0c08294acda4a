/*
 * Obtains the two module objects on demand, releases them, and passes the image callback calls to
 * the Dravix object. LoadModules has to run first, since both callback methods fail without that
 * object.
 */
#include "ExchangeBackup/BackupCommonHelper.h"

#include "ExchangeBackup/SiblingLoader.h"

int CBackupCommonHelper::LoadModules() {
  if (!dravix_) {
    dravix_ = GetDravix("Dravix");
    if (!dravix_) return 0;
  }
  // A failure below keeps the Dravix object, so a repeated call asks only for Korrel.
  if (korrel_) return 1;
  korrel_ = GetKorrel("Korrel");
  return korrel_ ? 1 : 0;
}

void CBackupCommonHelper::ReleaseModules() {
  if (dravix_) {
    dravix_->Release();
    dravix_ = nullptr;
  }
  if (korrel_) {
    korrel_->Release();
    korrel_ = nullptr;
  }
}

vq::ErrorCode CBackupCommonHelper::RegisterImageCallbacks(VQImageCallback dispatcher, VQTickCallback tick) {
  if (!dravix_) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  vq::ErrorCode rc = dravix_->RegisterMessageCallback(dispatcher, this);
  if (rc != 0) return rc;
  dravix_->RegisterTickCallback(tick, this);
  return 0;
}

vq::ErrorCode CBackupCommonHelper::GetImageOpenValues(VQImageCallback* callback, void** context) {
  if (!dravix_) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  return dravix_->GetImageOpenValues(callback, context);
}
