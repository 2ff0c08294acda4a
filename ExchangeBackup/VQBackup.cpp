#include "ExchangeBackup/VQBackup.h"

CVQBackup::CVQBackup(DWORD taskKind) : taskKind_(taskKind) {}

CVQBackup::~CVQBackup() = default;

vq::ErrorCode CVQBackup::SetCallBack(VQHostCallback callback, void* context) {
  if (!callback || !context) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  return 0;
}

vq::ErrorCode CVQBackup::Run(BYTE*, DWORD) { return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported); }

vq::ErrorCode CVQBackup::GetProgress(BYTE* buffer) {
  if (!buffer) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  return 0;
}

vq::ErrorCode CVQBackup::Cancel(DWORD) { return 0; }

vq::ErrorCode CVQBackup::AddFilter(const BYTE* filterBlock) {
  if (!filterBlock) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  return 0;
}

DWORD CVQBackup::GetEmailText(char16_t*, DWORD*, vq::ErrorCode* error, DWORD format) {
  if (error) *error = VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported);
  (void)format;
  (void)taskKind_;
  return 0;
}
