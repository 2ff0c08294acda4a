// The name of the account the process runs under.
#pragma once

#include "Platform/Win32/WinTypes.h"

// size: the buffer's capacity in units on entry; on success the units
// written with the terminator. A buffer too small: FALSE with
// ERROR_INSUFFICIENT_BUFFER and the needed size in *size.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);
