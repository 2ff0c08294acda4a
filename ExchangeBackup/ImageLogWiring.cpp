#include "ExchangeBackup/ImageLogWiring.h"

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/Siblings/ILog.h"

namespace {

void ImageLineToDiagLog(int level, int moduleId, const char16_t* line) {
  ILog* log = GetDiagnosticLog();
  if (log != nullptr && line != nullptr) log->Log(level, moduleId, u"%s", line);
}

}  // namespace

void VqInstallImageLogSink() { vq::SetImageLogSink(&ImageLineToDiagLog); }
