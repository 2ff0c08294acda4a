// Libraries of the simulated machine by their Windows path: a path that
// lab.json lists among the local host's "files" loads the module of the same
// base name beside the binaries ("C:\...\bin\esebcli2.dll" loads
// esebcli2.so); any other path fails as a missing file would.
#pragma once

#include "Platform/Admin/AdminWinTypes.h"

// Null with ERROR_MOD_NOT_FOUND when the machine has no such file.
HMODULE VqLoadMachineLibraryW(LPCWSTR path);
