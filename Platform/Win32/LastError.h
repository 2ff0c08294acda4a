// The calling thread's last Win32 error number, as GetLastError reports it.
#pragma once

#include "Platform/Win32/WinTypes.h"

DWORD GetLastError();
void SetLastError(DWORD error);
