// Test interface of the file calls: makes them fail the ways the image
// engine handles. Faults apply to every file of the process whose local path
// contains the given text (all files for an empty text) and stay until
// cleared or used up.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/WinTypes.h"

namespace vqtest {

// After `bytes` more bytes have been written to matching files, every write
// fails with ERROR_DISK_FULL (the bytes that still fit are written first).
void InjectDiskFullAfter(uint64_t bytes, const std::string& pathContains = std::string());

// The next `count` reads of matching files fail with `error`.
void InjectReadFailure(uint32_t count, DWORD error = 30 /* ERROR_READ_FAULT */,
                       const std::string& pathContains = std::string());

// The next `count` closes of matching files fail with `error` (the handle stays open).
void InjectCloseFailure(uint32_t count, DWORD error = 29 /* ERROR_WRITE_FAULT */,
                        const std::string& pathContains = std::string());

// Removes every injected fault.
void ClearFileFaults();

// Bytes written through WriteFile by this process since the last clear.
uint64_t BytesWrittenSinceClear();

}  // namespace vqtest
