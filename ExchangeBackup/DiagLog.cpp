#include "ExchangeBackup/DiagLog.h"

#include <string>

#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/Siblings/ILog.h"
#include "Platform/Win32/WideFormat.h"

void VqDiagLogV(int level, int moduleId, const char16_t* format, va_list args) {
  ILog* log = GetDiagnosticLog();
  if (!log || !format) return;
  std::u16string line = VqFormatStringV(format, args);
  // The finished line goes in as an argument of %s, so a percent sign inside it, as in "50% done",
  // is not taken for a format.
  log->Log(level, moduleId, u"%s", line.c_str());
}

void VqDiagLog(int level, int moduleId, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  VqDiagLogV(level, moduleId, format, args);
  va_end(args);
}

void FrameLogInfo(const char16_t* text) {
  VqDiagLog(kDiagInfo, kDiagFrame, u"\u2605[Brennik]Exchange Mail Backup:%s.", text);
}

void FrameLogError(const char16_t* text) {
  VqDiagLog(kDiagError, kDiagFrame, u"\u2605\u2605\u2605\u2605\u2605[Brennik]Exchange Mail Backup:%s.", text);
}

void FrameLogError(const char16_t* text, vq::ErrorCode code) {
  VqDiagLog(kDiagError, kDiagFrame, u"\u2605\u2605\u2605\u2605\u2605[Brennik]Exchange Mail Backup:%s, Error Code = %d.",
            text, static_cast<int>(code));
}
