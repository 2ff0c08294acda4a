/*
 * Formats one diagnostic line in a stack buffer and sends it to the log, turning an exception into
 * -1 so that catch blocks can call it.
 */
#include "ExchangeBackup/MailAccess/MailLog.h"

#include "ExchangeBackup/DiagLog.h"
#include "Platform/Win32/WideFormat.h"

#include <cstdarg>

namespace {

constexpr size_t kLineBuffer = 2048;
constexpr size_t kLineLimit = 2000;

}  // namespace

int WriteMailLog(const char16_t* format, ...) {
  try {
    char16_t line[kLineBuffer] = {};
    va_list args;
    va_start(args, format);
    int count = VqFormatV(line, kLineLimit + 1, format, args);
    va_end(args);
    VqDiagLog(kDiagError, kDiagMail, u"[Halvard] %s", line);
    return count;
  } catch (...) {
    return -1;
  }
}
