#include "ExchangeBackup/Ombrix.h"

#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/ImageLogWiring.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/Siblings/ILog.h"

namespace {
vq::ErrorCode NoBackup() { return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral); }
}  // namespace

// The operation object is the frame's start: from here on the image engine's
// lines reach the diagnostic log.
COmbrix::COmbrix() : backup_(new (std::nothrow) CVQBackup(kTaskKindExchangeMail)) { VqInstallImageLogSink(); }

COmbrix::~COmbrix() {
  delete backup_;
  backup_ = nullptr;
}

vq::ErrorCode COmbrix::SetCallBack(VQHostCallback callback, void* context) {
  return backup_ ? backup_->SetCallBack(callback, context) : NoBackup();
}

// Only the kind is compared, so a cancelled or refused result is recognised whatever line and
// module its code carries.
bool COmbrix::IsReportedFailure(vq::ErrorCode result) {
  uint32_t kind = vq::ErrorKind(result);
  return kind != 0 && kind != vq::kErrCancelled && kind != vq::kErrRefused;
}

vq::ErrorCode COmbrix::Run(BYTE* commandBlock, DWORD size) {
  if (!backup_) return NoBackup();
  vq::ErrorCode result = backup_->Run(commandBlock, size);
  if (IsReportedFailure(result)) {
    // Told only after the task has returned; without an extended log the step is passed over and
    // the result stays the same.
    if (ILogEx* logEx = GetDiagnosticLogEx()) logEx->OnTaskFailed();
  }
  return result;
}

vq::ErrorCode COmbrix::GetProgress(BYTE* buffer) { return backup_ ? backup_->GetProgress(buffer) : NoBackup(); }

vq::ErrorCode COmbrix::Cancel(DWORD ignored) { return backup_ ? backup_->Cancel(ignored) : NoBackup(); }

vq::ErrorCode COmbrix::AddFilter(const BYTE* filterBlock) {
  return backup_ ? backup_->AddFilter(filterBlock) : NoBackup();
}

// Only format 1 reaches the backup object. The refusals here return 0, leave buffer and size
// untouched, and give the reason through error, which may be null.
DWORD COmbrix::GetEmailText(char16_t* buffer, DWORD* size, vq::ErrorCode* error, DWORD format) {
  if (!backup_) {
    if (error) *error = NoBackup();
    return 0;
  }
  if (format != 1) {
    if (error) *error = VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported);
    return 0;
  }
  return backup_->GetEmailText(buffer, size, error, format);
}
