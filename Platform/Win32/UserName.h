// The name of the account the process runs under: VQ_USER_NAME when it is
// set, else the Unix user.
#pragma once

#include "Platform/Win32/WinTypes.h"

// size: the buffer's capacity in characters on entry; on success the
// characters written with the terminator. A buffer too small: FALSE with
// ERROR_INSUFFICIENT_BUFFER and the needed size in *size. An empty name:
// FALSE.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);
BOOL GetUserNameA(char* buffer, DWORD* size);

// Test interface: the account name to answer (null: the real one; empty:
// the call fails).
void VqSetUserNameForTest(const char* name);
