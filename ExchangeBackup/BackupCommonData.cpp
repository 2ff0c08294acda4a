#include "ExchangeBackup/BackupCommonData.h"

#include <new>

#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/VQFilterWrapper.h"

CBackupCommonData::~CBackupCommonData() { Release(); }

vq::ErrorCode CBackupCommonData::Init() {
  if (imagePath_ == nullptr) {
    // The trailing parentheses zero the buffer, so the path reads as empty text until SetImagePath
    // fills it.
    imagePath_ = new (std::nothrow) char16_t[kImagePathChars]();
    if (imagePath_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  }
  if (filter_ == nullptr) {
    filter_ = new (std::nothrow) CVQFilterWrapper();
    if (filter_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  }
  if (stepReporter_ == nullptr) {
    stepReporter_ = new (std::nothrow) CBackupStepReporter();
    if (stepReporter_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  }
  return 0;
}

void CBackupCommonData::Release() {
  delete[] imagePath_;
  imagePath_ = nullptr;
  delete stepReporter_;
  stepReporter_ = nullptr;
  if (filter_ != nullptr) {
    filter_->Clear();
    delete filter_;
    filter_ = nullptr;
  }
  callback_.Set(nullptr, nullptr);
  options_.SetCommandBlock(nullptr);
}

void CBackupCommonData::SetCommandBlock(void* block) {
  options_.SetCommandBlock(block);
  if (stepReporter_ != nullptr) stepReporter_->Init(callback_.GetFunction(), callback_.GetContext(), block, false);
}

vq::ErrorCode CBackupCommonData::SetCallback(VQHostCallback function, void* context) {
  if (function == nullptr || context == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  callback_.Set(function, context);
  return 0;
}

vq::ErrorCode CBackupCommonData::SetFilter(const void* block, bool withExtra) {
  if (block == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  if (filter_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  // Copy reports failure with 0, the reverse of the error codes returned here.
  if (filter_->Copy(block, withExtra, 1) == 0) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  return 0;
}

const uint8_t* CBackupCommonData::GetFilterBlock() const { return filter_ != nullptr ? filter_->GetBlock() : nullptr; }

void CBackupCommonData::SetImagePath(const char16_t* text) {
  if (text == nullptr || imagePath_ == nullptr) return;
  size_t n = 0;
  // One place stays free for the terminator: a text of 300 characters stops at n = 271, and the 0
  // goes into the last element.
  while (n + 1 < kImagePathChars && text[n] != 0) {
    imagePath_[n] = text[n];
    ++n;
  }
  imagePath_[n] = 0;
}
