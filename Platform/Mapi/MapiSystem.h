// The system calls next to the mail store that the mail layer makes: the
// process's account name (Platform/Win32/UserName.h) and the conversion of
// store times.
#pragma once

#include "Platform/Mapi/MapiTypes.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/UserName.h"

// A FILETIME (UTC) as calendar time with the day of the week. FALSE for
// times beyond the year 30827.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

namespace vq::mapi {
// Test interface: the account name to answer (null: the real one; empty:
// the call fails).
inline void SetUserNameForTest(const char* name) { VqSetUserNameForTest(name); }
}  // namespace vq::mapi
