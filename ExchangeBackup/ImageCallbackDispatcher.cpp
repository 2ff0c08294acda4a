#include "ExchangeBackup/ImageCallbackDispatcher.h"

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/HostMessage.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"

namespace {

DWORD Relay(DWORD messageId, void* payload) {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  VQHostCallback function = data.GetCallbackInfo().GetFunction();
  void* context = data.GetCallbackInfo().GetContext();
  void* block = data.GetCommandBlock();
  if (function == nullptr || context == nullptr || block == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  return SendHostMessage(context, function, block, messageId, payload);
}

}  // namespace

DWORD DispatchImageCallback(void* context, DWORD messageId, void* payload) {
  if (context == nullptr || payload == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  switch (messageId) {
    case kHostMsgImageQuery:
      if (data.IsRunning() != 0) {
        vq::StoreU32(payload, 0, static_cast<uint32_t>(-11));
        vq::StoreU32(payload, 4, 65535);
      } else {
        vq::StoreU32(payload, 0, 0);
        vq::StoreU32(payload, 4, 0);
      }
      return 0;
    case kHostMsgImageQuestion:
      if (!data.GetOptions().ReportSteps()) {
        uint32_t first = vq::LoadU32(payload, 0);
        return (first == 2 || first == 3) ? 0 : VQ_ERROR(vq::kModuleFrame, vq::kErrRefused);
      }
      return Relay(messageId, payload);
    default: return Relay(messageId, payload);
  }
}

DWORD OnImageTick(void* context, DWORD, DWORD, DWORD, DWORD) {
  if (context == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  CSingletonT<CProgressInfoEx>::Instance().RefreshElapsed();
  return 0;
}
