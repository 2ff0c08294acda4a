/*
 * Builds one diagnostic line from a caller's formatted text, the source position and an error
 * code, and passes it to the general log.
 */
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PshToolLog.h"

#include <cstdarg>

#include "ExchangeBackup/DiagLog.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

void PshToolLog(const char* file, long line, DWORD code, const char16_t* format, ...) {
  char16_t text[MAX_PATH] = {};
  va_list args;
  va_start(args, format);
  VqFormatV(text, MAX_PATH, format, args);
  va_end(args);
  std::u16string source = VqUtf8ToWide(file ? file : "");
  // The last value is the code's low 12 bits: 0x0FA64467 also shows as 0x467.
  VqDiagLog(kDiagInfo, kDiagPipe, u"%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n", text, source.c_str(),
            static_cast<LONG>(line), code, code & 0xFFFu);
}
