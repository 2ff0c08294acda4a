/*
 * Formats log calls into text and hands them to the shared CDiagnosticLogFile, which stamps and
 * writes the lines, so the log objects keep no state of their own.
 */
#include "Platform/Siblings/Tessam/TessamLog.h"

#include <cstdarg>

#include "Platform/Siblings/SiblingEntry.h"
#include "Platform/Siblings/Tessam/DiagnosticLogFile.h"
#include "Platform/Win32/WideFormat.h"

namespace {
const uint32_t kTessamModule = 0x06;
}

vq::ErrorCode CTessamLog::Log(int level, int moduleId, const char16_t* format, ...) {
  if (!format) return VQ_ERROR(kTessamModule, vq::kErrBadArgument);
  va_list args;
  va_start(args, format);
  std::u16string text = VqFormatStringV(format, args);
  va_end(args);
  // WriteLine reports nothing back, so the caller gets 0 even when no log file is open.
  CDiagnosticLogFile::Instance().WriteLine(level, moduleId, text);
  return 0;
}

vq::ErrorCode CTessamLogEx::OnTaskFailed() {
  CDiagnosticLogFile::Instance().WriteLine(0, 0, u"OnTaskFailed");
  return 0;
}

VQ_SIBLING_MODULE_EXPORTS(kTessamModule, {ILog::kInterfaceId, &VqStaticCreator<ILog, CTessamLog>},
                          {ILogEx::kInterfaceId, &VqStaticCreator<ILogEx, CTessamLogEx>})
