// Enables or disables one privilege of the process's token.
#pragma once

#include "Platform/Win32/WinTypes.h"

// 1 when the privilege was adjusted and the system assigned it, else 0.
int EnablePrivilege(const char16_t* name, bool enable);
