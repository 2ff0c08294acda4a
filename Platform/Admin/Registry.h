// The registry of the simulated machine: the keys and values that lab.json
// gives the local server's host ("registry"). Keys are read-only; names
// compare without regard to case. Only HKEY_LOCAL_MACHINE exists.
#pragma once

#include "Platform/Admin/AdminWinTypes.h"

// ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND for a key the machine lacks.
LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// The value's type and bytes; with data null the size alone; ERROR_MORE_DATA
// with the size needed when *cbData is short; ERROR_FILE_NOT_FOUND when the
// value does not exist.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
LONG RegCloseKey(HKEY key);
