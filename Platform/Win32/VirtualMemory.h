// The system's page allocator: committed, zero-filled, page-aligned memory.
#pragma once

#include <cstddef>

#include "Platform/Win32/WinTypes.h"

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define MEM_RESET 0x00080000u
#define PAGE_READWRITE 0x04u

typedef size_t SIZE_T;

// Fresh allocations (address null) with MEM_COMMIT, and MEM_RESET of a
// range inside one: the whole pages in it leave the resident set, their bytes
// undefined until written again (here they read as zero). Null with
// ERROR_NOT_ENOUGH_MEMORY when the system refuses, ERROR_INVALID_PARAMETER for
// anything else.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// MEM_RELEASE with size 0 of an address VirtualAlloc returned.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

namespace vqtest {

// After `okCount` more successful allocations, the next `failCount` fail.
void FailVirtualAlloc(unsigned okCount, unsigned failCount);
void ClearVirtualAllocFaults();
// Allocations not yet freed.
size_t LiveVirtualAllocations();

}  // namespace vqtest
