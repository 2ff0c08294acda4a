// Paths of the running process: the host executable, the plug-in module, the
// temporary folder, and the free space and file-system name of a volume.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

// The full path of the host process's executable ("" on failure, with the
// last error set).
std::string VqGetExecutablePath();
// The full path of the shared object that contains the calling code.
std::string VqGetModulePath();

// As the system call of the same name: module null gives the executable's
// path, any other value the plug-in module's path. Returns the length copied
// without terminator; when the buffer is too small the text is truncated and
// terminated, size is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER; 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// The temporary folder with a trailing separator: $TMPDIR or /tmp/.
std::string VqGetTempFolder();
// As the system call: the length without terminator, or the size needed
// (terminator included) when the buffer is too small.
DWORD GetTempPathW(DWORD size, char16_t* buffer);

// Free and total bytes of the volume that holds path (statvfs). FALSE with
// the last error set when the path cannot be queried. Each out may be null.
BOOL GetDiskFreeSpaceExW(const char16_t* path, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree);

// The file-system name of the volume that holds rootPath (a Windows path,
// mapped as PathMap.h says): "NTFS" for the two NTFS drivers of Linux, "FAT",
// "exFAT", else an empty text. The volume name, serial, component length and
// flags are not known here: outs other than the file-system name receive
// empty or 0 values. FALSE with the last error set when the path cannot be
// mapped or queried, or the name does not fit. Each out may be null.
BOOL GetVolumeInformationW(const char16_t* rootPath, char16_t* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, char16_t* fileSystemName,
                           DWORD fileSystemNameSize);

// Test interface: makes the executable's path read as path (nullptr restores
// the real one; an empty text makes the query fail).
void VqSetExecutablePathForTest(const char* path);
