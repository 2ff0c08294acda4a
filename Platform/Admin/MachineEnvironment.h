// The environment of the simulated machine: the variables that lab.json
// gives the local server's host ("environment", such as ExchangeInstallPath
// and EXCHICONS), else the process's own environment.
#pragma once

#include "Platform/Admin/AdminWinTypes.h"

// As GetEnvironmentVariableW: the length without terminator; the size needed
// (terminator included) when the buffer is short; 0 with
// ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD VqGetMachineEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
