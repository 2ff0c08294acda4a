#include "ExchangeBackup/ExchangeBackupFlow.h"

#include <string>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/ContextData.h"
#include "ExchangeBackup/DiagLog.h"
#include "ExchangeBackup/LangText.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TaskTexts.h"
#include "ExchangeBackup/UserLogPtr.h"
#include "Platform/Win32/WideText.h"

using vq::ErrorCode;

namespace {

constexpr size_t kTextChars = 1024;

std::u16string LookUp(const char16_t* key, const char16_t* defaultText) {
  return LangText(u"Exchange", key, defaultText);
}

// Null when step reports are switched off, so callers need to test only the pointer.
CBackupStepReporter* StepReporterIfOn() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  return data.GetOptions().ReportSteps() ? data.GetStepReporter() : nullptr;
}

ErrorCode General() { return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral); }

}  // namespace

CExchangeBackupFlow::CExchangeBackupFlow() : executer_(CreateBackupExecuter()) {}

CExchangeBackupFlow::~CExchangeBackupFlow() = default;

// A missing body and any type other than 1 or 2 count as a full backup.
uint32_t CExchangeBackupFlow::TypeCode(const uint8_t* body) {
  if (body == nullptr) return kTypeFull;
  switch (CCommandBody(const_cast<uint8_t*>(body)).BackupType()) {
    case 1: return kTypeIncremental;
    case 2: return kTypeDifferential;
    default: return kTypeFull;
  }
}

ErrorCode CExchangeBackupFlow::Prepare() {
  CSingletonT<CUserLogPtr>::Instance().Activate(&userLog_);
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  void* block = data.GetCommandBlock();
  if (block == nullptr) return General();
  uint8_t* body = GetCommandBody(block);
  if (body == nullptr) return General();
  CCommandBody view(body);

  if (view.Compression() == 3) VqDiagLog(kDiagInfo, kDiagFrame, u"%s", u"[LZ4]LZ4#");
  if (!context_.Check()) FrameLogError(u"Context is invalid");

  const std::u16string keptPath = view.ImagePath();
  userLog_.SetTask(block, TypeCode(body));

  // One backup at a time in an image folder: a second one would resolve,
  // clean and continue the chain that the first is writing.
  std::u16string folder;
  const CImageFolderLock::Result locked = folderLock_.Acquire(keptPath, view.MediaType(), &folder);
  if (locked == CImageFolderLock::kBusy) {
    return Refuse(VQ_ERROR(vq::kModuleFrame, kErrImageFolderInUse),
                  LangFormat(u"Exchange", u"LOG_DES_IMAGE_FOLDER_IN_USE",
                             u"The image folder %s is in use by another backup.", folder.c_str()));
  }
  if (locked == CImageFolderLock::kNoFolder) {
    return Refuse(VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument),
                  LangFormat(u"Exchange", u"LOG_DES_IMAGE_PATH_NO_FOLDER",
                             u"The image path %s names neither a folder nor a new file in an existing folder.",
                             keptPath.c_str()));
  }

  ErrorCode r = mode_.AdjustBackupMode();
  if (r != 0) return FrameFail(u"AdjustBackupMode Fail", r);
  // The user log names the type of the backup actually made, which the mode
  // adjustment may have changed to full.
  userLog_.SetTask(block, TypeCode(body));

  const bool restored = view.ImagePath().empty();
  if (restored) view.SetImagePath(keptPath.c_str());
  char16_t header[kTextChars];
  header[0] = 0;
  BuildTaskHeader(body, header, kTextChars);
  char16_t begin[kTextChars];
  begin[0] = 0;
  BuildBeginText(body, begin, kTextChars, header);
  userLog_.WriteBegin(begin);
  if (CBackupStepReporter* reporter = StepReporterIfOn()) reporter->SendStep(header, 2);
  if (restored) view.ClearImagePath();

  if (!executer_) return General();
  r = executer_->ReadAllBackupBasicData(body);
  if (r != 0) return FrameFail(u"ReadAllBackupBasicData Fail", r);
  // A cancel asked for while connecting is seen before the image exists.
  if (data.IsCancelled())
    return FrameFail(u"ReadAllBackupBasicData Fail", VQ_ERROR(vq::kModuleFrame, vq::kErrCancelled));
  r = executer_->CreateImageFile(body);
  if (r != 0) return FrameFail(u"CreateImageFile Fail", r);
  CSingletonT<CContextData>::Instance().SetContextFlag(0);
  return 0;
}

ErrorCode CExchangeBackupFlow::Refuse(ErrorCode code, const std::u16string& text) {
  userLog_.WriteFailure(code, text.c_str());
  if (CBackupStepReporter* reporter = StepReporterIfOn()) reporter->SendStep(text.c_str(), 2);
  return FrameFail(text.c_str(), code);
}

ErrorCode CExchangeBackupFlow::HandleBackup() {
  if (!executer_) return General();
  return executer_->HandleBackup();
}

ErrorCode CExchangeBackupFlow::CheckImage() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  // A check that is switched off counts as success.
  if (!data.GetOptions().CheckImage()) return 0;
  IDravix* dravix = CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject();
  if (dravix == nullptr) return General();
  CBackupStepReporter* reporter = StepReporterIfOn();
  if (reporter != nullptr)
    reporter->SendStep(LookUp(u"STEP_DES_VQ_BACKUP_CHECK_BEGIN", u"Starting to check backup image...").c_str(), 2);
  const ErrorCode r = dravix->CheckImage(0, 1);
  if (r != 0) {
    // A failed check goes to the step reporter, if there is one, and to the user log; a good one
    // goes to the reporter only.
    if (reporter != nullptr) reporter->SendStep(u"Incorrect image file.", 2);
    userLog_.WriteFailure(r, LookUp(u"LOG_DES_VQ_BACKUP_CHECK_IMAGE", u"Failed to check image file.").c_str());
  } else if (reporter != nullptr) {
    reporter->SendStep(LookUp(u"STEP_DES_VQ_BACKUP_IMAGE_VALID", u"Correct image file.").c_str(), 2);
  }
  return r;
}

ErrorCode CExchangeBackupFlow::HandleBackupCopy() { return copy_.HandleBackupCopy(); }

ErrorCode CExchangeBackupFlow::End(ErrorCode result, bool failed) {
  CSingletonT<CUserLogPtr>::Instance().Deactivate();
  if (result != 0) {
    if (failed) {
      void* block = CSingletonT<CBackupCommonData>::Instance().GetCommandBlock();
      IDravix* dravix = CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject();
      if (GetCommandBody(block) != nullptr && dravix != nullptr) dravix->OnTaskFailed();
    }
    if (vq::ErrorKind(result) == vq::kErrNoChange) {
      userLog_.WriteEnd(0, LookUp(u"LOG_DES_VQ_BACKUP_END_NO_DATA_CHANGED",
                                  u"Exchange Server backup completed: No modification, no backup needed.")
                               .c_str());
    } else if (vq::ErrorKind(result) == vq::kErrCompletedWithFailures) {
      userLog_.WriteEnd(result, LookUp(u"LOG_DES_VQ_BACKUP_END_WITH_FAILED_ITEMS",
                                       u"Exchange Server backup completed with failed items.")
                                    .c_str());
    } else {
      userLog_.WriteEnd(result, LookUp(u"LOG_DES_VQ_BACKUP_FAIL", u"Exchange Server backup failed.").c_str());
    }
  } else {
    userLog_.WriteEnd(0, LookUp(u"LOG_DES_VQ_BACKUP_END", u"Exchange Server backup completed successfully.").c_str());
  }
  if (executer_) executer_->ReleaseConnections();
  folderLock_.Release();
  return 0;
}
