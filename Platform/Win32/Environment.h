// Environment variables of the process, in wide and narrow text.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

// As the system call: the length without terminator; the size needed
// (terminator included) when the buffer is too small; 0 with
// ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableW(const char16_t* name, const char16_t* value);

// True and the value when the variable is set.
bool VqGetEnv(const char* name, std::string* value);
bool VqGetEnvW(const char16_t* name, std::u16string* value);
