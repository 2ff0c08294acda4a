// Lettered drives ("C:\"). This system has none of its own, so the mask of
// logical drives is 0; tests describe drives and their free space through
// the test interface.
#pragma once

#include <map>

#include "Platform/Win32/WinTypes.h"

// Bit 0 for 'A' up to bit 25 for 'Z'; 0 with ERROR_NOT_SUPPORTED as the last
// error when there are no drives.
DWORD GetLogicalDrives();
// The free bytes of a drive's root, as GetDiskFreeSpaceExW reports them for
// "L:\"; FALSE for a drive that does not exist.
BOOL VqGetDriveFreeSpace(char16_t letter, ULONGLONG* freeToCaller);

// Test interface: the drives that exist and their free bytes (null: none).
void VqSetLogicalDrivesForTest(const std::map<char16_t, ULONGLONG>* drives);
