// The backup helper of the Exchange mail backup.
#pragma once

#include <memory>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/EmailInfoHandlerEx.h"
#include "ExchangeBackup/IBackupHelper.h"
#include "ExchangeBackup/PackageHandlerExT.h"

class CExchangeBackupHelper : public IBackupHelper {
 public:
  CExchangeBackupHelper();
  ~CExchangeBackupHelper() override;

  vq::ErrorCode CheckParameters(void* block, size_t size) override;
  vq::ErrorCode Configure(void* block) override;
  vq::ErrorCode StartProgress() override;
  vq::ErrorCode EndProgress(vq::ErrorCode result) override;
  vq::ErrorCode StepBegin() override;
  vq::ErrorCode StepEnd(vq::ErrorCode result) override;
  vq::ErrorCode EmailStartTime() override;
  vq::ErrorCode EmailBody(vq::ErrorCode result) override;
  DWORD GetEmailText(char16_t* buffer, DWORD* size, vq::ErrorCode* error) override;

  // The end-time step text: the text of key "STEP_DES_VQ_BACKUP_END_TIME"
  // followed by the local time on the 12-hour clock.
  static std::u16string EndTimeText();

  CEmailInfoHandlerEx* GetEmailBuilder() const { return email_; }

 private:
  uint8_t* Body() const { return GetCommandBody(block_); }

  CPackageHandlerExT<CCommandBody> package_;
  CEmailInfoHandlerEx* email_ = nullptr;
  void* block_ = nullptr;
};
