#include "ExchangeBackup/BackupFactory.h"

#include <new>

#include "ExchangeBackup/ExchangeBackupFlow.h"
#include "ExchangeBackup/ExchangeBackupHelper.h"

CBackupFactory::~CBackupFactory() { Release(); }

vq::ErrorCode CBackupFactory::Create(DWORD taskKind) {
  switch (taskKind) {
    case kTaskKindExchangeMail: break;
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 13:
    case 18: return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported);
    default: return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  }
  Release();
  helper_ = new (std::nothrow) CExchangeBackupHelper;
  flow_ = new (std::nothrow) CExchangeBackupFlow;
  progress_ = new (std::nothrow) CProgressHandler;
  if (helper_ == nullptr || flow_ == nullptr || progress_ == nullptr)
    return VQ_ERROR(vq::kModuleFrame, vq::kErrOutOfMemory);
  progress_->Begin();
  return 0;
}

void CBackupFactory::Release() {
  delete helper_;
  helper_ = nullptr;
  delete flow_;
  flow_ = nullptr;
  if (progress_ != nullptr) {
    progress_->Finish();
    delete progress_;
    progress_ = nullptr;
  }
}
