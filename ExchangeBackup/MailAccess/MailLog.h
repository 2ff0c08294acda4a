// Diagnostic lines of the mail layer: every line goes to the diagnostic log
// at level 0 under module id 101 as "[Halvard] <text>".
#pragma once

#include <cstdint>

// Formats the arguments (at most 2000 characters; a longer text is cut) and
// writes one line. The formatter's count (negative for a cut text), also
// when there is no log; kMailLogRaised when formatting or logging raised.
constexpr int kMailLogRaised = -1;
int WriteMailLog(const char16_t* format, ...);

// The mail layer's line shapes.
#define MAIL_CRASH_LINE u"crashed at function[%s].Line:[%d]\r\n"
#define MAIL_FAIL_AT_LINE u"Fail at %s(%d), err = 0x%I64x.\r\n"

// The shapes shared by many steps, written through WriteMailLog:
// "<method> failed <call> <result in upper-case hex>"
int LogCallFailed(const char16_t* method, const char16_t* call, int32_t result);
// "<method> without <what>"
int LogWithout(const char16_t* method, const char16_t* what);
// "<method>:<line> failed"
int LogFailedAt(const char16_t* method, int line);
// "<method> <call> got <result in lower-case hex>"
int LogCallGot(const char16_t* method, const char16_t* call, int32_t result);
// "<method> failed in <call> <result in upper-case hex>"
int LogFailedIn(const char16_t* method, const char16_t* call, int32_t result);
// "<method>:<line> got <result in lower-case hex>"
int LogGotAt(const char16_t* method, int line, int32_t result);
// "<method> without <what> <result in upper-case hex>"
int LogWithoutResult(const char16_t* method, const char16_t* what, int32_t result);
// "<method> <note>"
int LogNote(const char16_t* method, const char16_t* note);
// "<method>:<name> failed <what>"
int LogNamedFailed(const char16_t* method, const char16_t* name, const char16_t* what);
// "<method>:<name> failed <call> <result in upper-case hex>"
int LogNamedCallFailed(const char16_t* method, const char16_t* name, const char16_t* call, int32_t result);
// "<method> failed <what>"
int LogFailed(const char16_t* method, const char16_t* what);
// "<method> failed at <line>"
int LogFailedAtLine(const char16_t* method, int line);
// "<method>:<line> failed got <path>"
int LogFailedGot(const char16_t* method, int line, const char16_t* path);
// "<method> : <name>"
int LogCalledFor(const char16_t* method, const char16_t* name);
