#include "ExchangeBackup/BackupCopyHandler.h"

#include <cstring>
#include <string>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/LangText.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TaskTexts.h"
#include "ExchangeBackup/UserLogPtr.h"
#include "ExchangeBackup/UserLogWriter.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

using vq::ErrorCode;

namespace {

constexpr size_t kTextChars = 1024;

std::u16string LookUp(const char16_t* section, const char16_t* key, const char16_t* defaultText) {
  return LangText(section, key, defaultText);
}

// Null stands for both an option that is off and a reporter that is not built, so callers test
// only the pointer.
CBackupStepReporter* StepReporterIfOn() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  return data.GetOptions().ReportSteps() ? data.GetStepReporter() : nullptr;
}

}  // namespace

ErrorCode CBackupCopyHandler::HandleBackupCopy() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  if (!data.GetOptions().Copy()) return 0;
  CBackupStepReporter* reporter = StepReporterIfOn();
  if (reporter != nullptr) {
    const std::u16string text =
        LookUp(u"Exchange", u"STEP_DES_VQ_BACKUP_COPY_BEGIN", u"Starting to transfer backup copy to FTP...");
    reporter->SendStep(text.c_str(), 2);
  }
  const ErrorCode r = Copy();
  UserLogWriter* log = CSingletonT<CUserLogPtr>::Instance().GetWriter();
  if (r != 0) {
    uint8_t* body = GetCommandBody(data.GetCommandBlock());
    // Copy also fails when there is no body, so the pointer has to be tested before the failure
    // text is built from it.
    if (body == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
    char16_t text[kTextChars];
    CopyFailureText(CCommandBody(body), text, kTextChars);
    if (reporter != nullptr) reporter->SendStep(text, 2);
    if (log != nullptr) log->WriteFailure(r, text);
    return r;
  }
  if (reporter != nullptr) {
    const std::u16string text =
        LookUp(u"Exchange", u"STEP_DES_VQ_BACKUP_COPY_END", u"Transfer backup copy to FTP completed.");
    reporter->SendStep(text.c_str(), 2);
  }
  if (log != nullptr)
    log->WriteCopyResult(LookUp(u"Exchange", u"LOG_DES_VQ_BACKUP_FTP_OK", u"Send backup copy successfully.").c_str());
  return 0;
}

ErrorCode CBackupCopyHandler::Copy() {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  IKorrel* korrel = CSingletonT<CBackupCommonHelper>::Instance().GetKorrelObject();
  uint8_t* body = GetCommandBody(data.GetCommandBlock());
  if (korrel == nullptr || body == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  // The request lives on the stack and ends with this call.
  uint8_t request[KorrelCopyRequest::kSize];
  BuildRequest(CCommandBody(body), data.GetImagePath(), request);
  return korrel->CopyImage(request, &CBackupCopyHandler::CopyProgress, this);
}

void CBackupCopyHandler::BuildRequest(const CCommandBody& body, const char16_t* imagePath,
                                      uint8_t request[KorrelCopyRequest::kSize]) {
  std::memset(request, 0, KorrelCopyRequest::kSize);
  const uint8_t* raw = body.Raw();
  std::memcpy(request + KorrelCopyRequest::kDestination, raw + CommandBodyField::kCopySettings,
              KorrelCopyRequest::kDestinationBytes);
  vq::StoreU32(request, KorrelCopyRequest::kMaxSpeed, body.MaxSpeedKb());
  const std::u16string path = imagePath != nullptr && imagePath[0] != 0 ? std::u16string(imagePath) : body.ImagePath();
  char16_t field[KorrelCopyRequest::kImagePathChars];
  VqWcsCopy(field, KorrelCopyRequest::kImagePathChars, path.c_str());
  vq::WriteFieldText(request, KorrelCopyRequest::kImagePath, KorrelCopyRequest::kImagePathChars, field);
  std::memcpy(request + KorrelCopyRequest::kExtraSettings, raw + CommandBodyField::kCopyExtraSettings,
              KorrelCopyRequest::kExtraSettingsBytes);
  char16_t name[KorrelCopyRequest::kTaskNameChars];
  VqWcsCopy(name, KorrelCopyRequest::kTaskNameChars, body.LogTaskName().c_str());
  vq::WriteFieldText(request, KorrelCopyRequest::kTaskName, KorrelCopyRequest::kTaskNameChars, name);
  std::memcpy(request + KorrelCopyRequest::kTaskId, body.TaskIdBytes(), 16);
}

// The context is only tested for null. The percentage goes to the shared progress object, not to a
// handler instance.
DWORD CBackupCopyHandler::CopyProgress(void* context, DWORD percent) {
  if (context == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument);
  CSingletonT<CProgressInfoEx>::Instance().SetCopyPercent(percent);
  return 0;
}

void CBackupCopyHandler::CopyFailureText(const CCommandBody& body, char16_t* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  static const char16_t kDefault[] = u"Failed to copy the image files from %s to %s.";
  char16_t shown[kTextChars];
  // Emptied first, so the format call gets a terminated text even if DisplayPath writes nothing.
  shown[0] = 0;
  const std::u16string imagePath = body.ImagePath();
  DisplayPath(imagePath.c_str(), shown, kTextChars);
  const std::u16string text =
      LangFormat(u"Common", u"STEP_DES_VQ_BACKUP_FTP_FAIL", kDefault, shown, body.CopyDestination().c_str());
  VqWcsCopy(buffer, size, text.c_str());
}

int CBackupCopyHandler::IsCloudPath(const char16_t* path) {
  // The six compared characters include the backslash: "Cloud\a" matches, "Cloudy\a" does not.
  return path != nullptr && VqWcsNICmp(path, u"Cloud\\", 6) == 0 ? 1 : 0;
}

int CBackupCopyHandler::DisplayPath(const char16_t* path, char16_t* buffer, size_t size) {
  if (path == nullptr || buffer == nullptr || size == 0) return 0;
  const size_t length = VqWcsLen(path);
  // A cloud path that does not fit the buffer with its terminator is treated like an ordinary path
  // and shown as its folder.
  if (IsCloudPath(path) && length < size) {
    // Every ':' closes a part that opens just after the nearest '\' before
    // it; those parts (the account prefixes) are not shown.
    std::u16string shown(path, length);
    size_t end = shown.size();
    while (end > 0) {
      const size_t colon = shown.rfind(u':', end - 1);
      if (colon == std::u16string::npos) break;
      // For a colon at index 0, colon - 1 would wrap round and the search would cover the whole
      // text, so that case is settled first.
      const size_t slash = colon == 0 ? std::u16string::npos : shown.rfind(u'\\', colon - 1);
      const size_t open = slash == std::u16string::npos ? 0 : slash + 1;
      shown.erase(open, colon + 1 - open);
      // No colon is left from open onwards, and open is always below the old end, so the loop must
      // finish.
      end = open;
    }
    VqWcsCopy(buffer, size, shown.c_str());
    return 1;
  }
  return FolderOfPath(path, buffer, size);
}
