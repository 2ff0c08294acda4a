/*
 * Reads the shared CBackupCommonData instance and fails at the first thing missing. The filter is
 * tested before the callback, so when both are absent only the filter's line is logged.
 */
#include "ExchangeBackup/BaseContextChecker.h"

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/SingletonT.h"

vq::ErrorCode CBaseContextChecker::Check() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  if (data.GetFilterBlock() == nullptr) {
    return FrameFail(u"AddFilter must be done", VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral), FrameFailLine::kTextOnly);
  }
  const CCallbackInfoData& callback = data.GetCallbackInfo();
  if (callback.GetFunction() == nullptr || callback.GetContext() == nullptr) {
    return FrameFail(u"SetCallBack must be done", VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral),
                     FrameFailLine::kTextOnly);
  }
  return 0;
}
