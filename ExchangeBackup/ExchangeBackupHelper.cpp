#include "ExchangeBackup/ExchangeBackupHelper.h"

#include <new>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupStatInfo.h"
#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/LangText.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TaskTexts.h"
#include "Platform/Win32/Clock.h"

using vq::ErrorCode;

namespace {

constexpr size_t kTextChars = 1024;

// Takes the line from the caller, because __LINE__ written in here would give this line for every
// refusal.
ErrorCode InvalidArgument(uint32_t line) { return vq::MakeError(line, vq::kModuleFrame, vq::kErrInvalidArgument); }

std::u16string LookUp(const char16_t* section, const char16_t* key, const char16_t* defaultText) {
  return LangText(section, key, defaultText);
}

// Null means either that step reports are off or that there is no reporter; StepBegin and StepEnd
// treat both as success.
CBackupStepReporter* StepReporterIfOn() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  if (!data.GetOptions().ReportSteps()) return nullptr;
  return data.GetStepReporter();
}

const char16_t kFailText[] =
    u"Failed to back up Exchange Server.\r\nProbable reasons:\r\n1, The Stores of some storage groups are all "
    u"unmounted.\r\n2, If use cluster server, please use cluster management to set specified Storage group as "
    u"Online state.\r\n3, Exchange Information Store service needed restart.";

}  // namespace

// The nothrow new can leave email_ null, so the methods that use it check it first; a task without
// the builder still runs, only without its e-mail.
CExchangeBackupHelper::CExchangeBackupHelper() : email_(new (std::nothrow) CEmailInfoHandlerEx) {}

CExchangeBackupHelper::~CExchangeBackupHelper() { delete email_; }

ErrorCode CExchangeBackupHelper::CheckParameters(void* block, size_t size) {
  if (block == nullptr || size == 0) return InvalidArgument(__LINE__);
  if (!package_.IsValidBlock(size)) return InvalidArgument(__LINE__);
  return 0;
}

// Options are only ever switched on here, never off, so one set earlier in the shared data stays
// set. The block is stored before its body is checked, because Body() reads block_; after a
// refusal for a missing body the block therefore remains set.
ErrorCode CExchangeBackupHelper::Configure(void* block) {
  if (block == nullptr) return InvalidArgument(__LINE__);
  block_ = block;
  package_.SetBlock(block);
  // A new task: its e-mail report starts from empty parts.
  if (email_ != nullptr) email_->BeginTask();
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  data.SetCommandBlock(block);
  uint8_t* body = Body();
  if (body == nullptr) return InvalidArgument(__LINE__);
  CCommandBody view(body);
  data.SetImagePath(view.ImagePath().c_str());
  COptionsInfoData& options = data.GetOptions();
  // Both conditions must hold: a body that asks for the check but has media type 32 does not
  // switch the option on.
  if (view.CheckImage() != 0 && view.MediaType() != 32) options.SetCheckImage(true);
  if (package_.HasCopyStep()) options.SetCopy(true);
  if (!view.EmailSetting().empty()) options.SetEmail(true);
  // Step reports are for attended tasks: an unattended value of 0 turns them on, and any other
  // value leaves them as they were.
  if (view.Unattended() == 0) options.SetReportSteps(true);
  CProgressInfoEx& progress = CSingletonT<CProgressInfoEx>::Instance();
  progress.SetCheckOption(view.CheckImage() != 0);
  progress.SetPackageOption(package_.HasPackageStep() != 0);
  return 0;
}

ErrorCode CExchangeBackupHelper::StartProgress() {
  CProgressInfoEx& progress = CSingletonT<CProgressInfoEx>::Instance();
  progress.Start(2, ProgressRecord::kStateRunning);
  progress.SetStep(2, false);
  return 0;
}

ErrorCode CExchangeBackupHelper::EndProgress(ErrorCode result) {
  CSingletonT<CProgressInfoEx>::Instance().End(result, ProgressRecord::kStateEnded);
  return 0;
}

ErrorCode CExchangeBackupHelper::StepBegin() {
  CBackupStepReporter* reporter = StepReporterIfOn();
  if (reporter == nullptr) return 0;
  reporter->SetStepCount();
  const std::u16string text =
      LookUp(u"Exchange", u"STEP_DES_VQ_BACKUP_BEGIN", u"Starting to back up Exchange Server...");
  return reporter->SendStep(text.c_str(), 2);
}

std::u16string CExchangeBackupHelper::EndTimeText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LookUp(u"Common", u"STEP_DES_VQ_BACKUP_END_TIME", u"Backup end time: ") +
         vq::email::FormatReportTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

ErrorCode CExchangeBackupHelper::StepEnd(ErrorCode result) {
  CBackupStepReporter* reporter = StepReporterIfOn();
  if (reporter == nullptr) return 0;
  std::u16string text;
  const bool withFailedItems = vq::ErrorKind(result) == vq::kErrCompletedWithFailures;
  if (result == 0 || withFailedItems) {
    if (Body() != nullptr) {
      reporter->SendStep(EndTimeText().c_str(), 2);
      char16_t folder[kTextChars];
      if (FolderOfPath(CSingletonT<CBackupCommonData>::Instance().GetImagePath(), folder, kTextChars)) {
        reporter->SendFolder(folder);
      }
    }
    text = withFailedItems ? LookUp(u"Exchange", u"STEP_DES_VQ_BACKUP_END_WITH_FAILED_ITEMS",
                                    u"Exchange Server backup completed with failed items; each is named in the log.")
                           : LookUp(u"Exchange", u"STEP_DES_VQ_BACKUP_END", u"Exchange Server backup completed.");
  } else if (vq::ErrorKind(result) != vq::kErrNoChange) {
    text = LookUp(u"Exchange", u"STEP_DES_VQ_BACKUP_FAIL", kFailText);
  } else {
    text = LookUp(u"Exchange", u"STEP_DES_VQ_BACKUP_NO_DATA_CHANGED",
                  u"Exchange Server backup completed:No modification, no backup needed.");
  }
  // The result is the final text's send.
  return reporter->SendStep(text.c_str(), 2);
}

ErrorCode CExchangeBackupHelper::EmailStartTime() {
  if (email_ == nullptr || !CSingletonT<CBackupCommonData>::Instance().GetOptions().Email()) return 0;
  // Set before the body is looked at, so the start time is recorded even when there is no body to
  // take the name, type and compression from.
  email_->SetStartTime();
  uint8_t* body = Body();
  if (body == nullptr) return 0;
  CCommandBody view(body);
  email_->SetTaskName(view);
  email_->SetTaskType(view);
  email_->SetCompression(view);
  return 0;
}

ErrorCode CExchangeBackupHelper::EmailBody(ErrorCode result) {
  uint8_t* body = Body();
  if (email_ == nullptr || body == nullptr || !CSingletonT<CBackupCommonData>::Instance().GetOptions().Email())
    return 0;
  CCommandBody view(body);
  CBackupStatInfo& stat = CSingletonT<CBackupStatInfo>::Instance();
  email_->SetMailboxTotal(stat.Attempted());
  if (result == 0 || vq::ErrorKind(result) == vq::kErrCompletedWithFailures) email_->SetImageInfo(view);
  email_->SetResult(result, stat.Completed());
  email_->SetEndTime();
  return 0;
}

// Works in two calls. A null buffer or one too small puts the needed size in *size, sets
// kErrBufferTooSmall and still returns 1; the second call, with room enough, copies the text. A
// return of 0 means that there is no text to fetch: the e-mail option is off, the builder is
// missing or size is null.
DWORD CExchangeBackupHelper::GetEmailText(char16_t* buffer, DWORD* size, ErrorCode* error) {
  auto setError = [error](ErrorCode code) {
    if (error != nullptr) *error = code;
  };
  if (!CSingletonT<CBackupCommonData>::Instance().GetOptions().Email()) {
    setError(VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupported));
    return 0;
  }
  if (email_ == nullptr) {
    setError(VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral));
    return 0;
  }
  if (size == nullptr) {
    setError(InvalidArgument(__LINE__));
    return 0;
  }
  setError(0);
  const size_t n = email_->GetTextLength();
  // Sizes are in bytes here, two per UTF-16 unit plus two for the terminator: 10 characters need
  // 22 bytes, so a *size of 20 is refused. CopyText is given units, hence the division by 2.
  const size_t needed = 2 * n + 2;
  if (buffer != nullptr && *size >= needed) {
    email_->CopyText(buffer, *size / 2);
    return 1;
  }
  *size = static_cast<DWORD>(needed);
  setError(VQ_ERROR(vq::kModuleFrame, vq::kErrBufferTooSmall));
  return 1;
}
