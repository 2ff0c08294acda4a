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
    return kMailLogRaised;
  }
}

int LogCallFailed(const char16_t* method, const char16_t* call, int32_t result) {
  return WriteMailLog(u"%s failed %s %X\n", method, call, result);
}

int LogWithout(const char16_t* method, const char16_t* what) { return WriteMailLog(u"%s without %s\n", method, what); }

int LogFailedAt(const char16_t* method, int line) { return WriteMailLog(u"%s:%d failed\n", method, line); }

int LogCallGot(const char16_t* method, const char16_t* call, int32_t result) {
  return WriteMailLog(u"%s %s got %x\n", method, call, result);
}

int LogFailedIn(const char16_t* method, const char16_t* call, int32_t result) {
  return WriteMailLog(u"%s failed in %s %X\n", method, call, result);
}

int LogGotAt(const char16_t* method, int line, int32_t result) {
  return WriteMailLog(u"%s:%d got %x\n", method, line, result);
}

int LogWithoutResult(const char16_t* method, const char16_t* what, int32_t result) {
  return WriteMailLog(u"%s without %s %X\n", method, what, result);
}

int LogNamedFailed(const char16_t* method, const char16_t* name, const char16_t* what) {
  return WriteMailLog(u"%s:%s failed %s\n", method, name, what);
}

int LogNote(const char16_t* method, const char16_t* note) { return WriteMailLog(u"%s %s\n", method, note); }

int LogNamedCallFailed(const char16_t* method, const char16_t* name, const char16_t* call, int32_t result) {
  return WriteMailLog(u"%s:%s failed %s %X\n", method, name, call, result);
}

int LogFailed(const char16_t* method, const char16_t* what) { return WriteMailLog(u"%s failed %s\n", method, what); }

int LogFailedAtLine(const char16_t* method, int line) { return WriteMailLog(u"%s failed at %d\n", method, line); }

int LogFailedGot(const char16_t* method, int line, const char16_t* path) {
  return WriteMailLog(u"%s:%d failed got %s\n", method, line, path);
}

int LogCalledFor(const char16_t* method, const char16_t* name) { return WriteMailLog(u"%s : %s\n", method, name); }
