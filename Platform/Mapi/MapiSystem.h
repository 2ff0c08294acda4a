// The system calls next to the mail store that the mail layer makes: the
// process's account name and the conversion of store times.
#pragma once

#include "Platform/Mapi/MapiTypes.h"
#include "Platform/Win32/Clock.h"

// The account the process runs under; size in characters, terminator
// included (in: the buffer's size; out: the characters written with the
// terminator, or the size needed). FALSE when it does not fit.
BOOL GetUserNameW(char16_t* buffer, DWORD* size);
BOOL GetUserNameA(char* buffer, DWORD* size);

// A FILETIME (UTC) as calendar time with the day of the week. FALSE for
// times beyond the year 30827.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

namespace vq::mapi {
// Test interface: the account name to answer (null: the real one; empty:
// the call fails).
void SetUserNameForTest(const char* name);
}  // namespace vq::mapi
