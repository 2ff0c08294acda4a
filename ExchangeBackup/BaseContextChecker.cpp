#include "ExchangeBackup/BaseContextChecker.h"

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/SingletonT.h"

vq::ErrorCode CBaseContextChecker::Check() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  if (data.GetFilterBlock() == nullptr) {
    FrameLogError(u"AddFilter must be done");
    return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  }
  const CCallbackInfoData& callback = data.GetCallbackInfo();
  if (callback.GetFunction() == nullptr || callback.GetContext() == nullptr) {
    FrameLogError(u"SetCallBack must be done");
    return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  }
  return 0;
}
