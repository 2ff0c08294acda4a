// Win32 file calls over POSIX.
//
// Handles are heap objects of this layer; every call sets the thread's last
// error (GetLastError) to a Win32 error number on failure. Paths are Windows
// paths (drive letters, backslashes, UNC shares) and are mapped to local
// paths by VqMapWindowsPath (PathMap.h); a UNC path reaches its share only
// through the share table of NetShare.h.
//
// Semantics kept from the system:
// - ReadFile reads until the length is met or the end of the file is reached
//   (TRUE with fewer bytes at the end, TRUE with 0 bytes past it).
// - WriteFile continues short writes; a full disk fails with
//   ERROR_DISK_FULL after the bytes that did fit, and *written tells how many
//   those were.
// - A handle opened with FILE_FLAG_NO_BUFFERING accepts only reads, writes
//   and positions on whole sectors (VQ_SECTOR_SIZE), else
//   ERROR_INVALID_PARAMETER.
#pragma once

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WinTypes.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#ifndef ERROR_TOO_MANY_OPEN_FILES
#define ERROR_TOO_MANY_OPEN_FILES 4u
#endif
#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29u
#endif
#ifndef ERROR_READ_FAULT
#define ERROR_READ_FAULT 30u
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32u
#endif
#ifndef ERROR_LOCK_VIOLATION
#define ERROR_LOCK_VIOLATION 33u
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131u
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206u
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267u
#endif

// Sector size that unbuffered handles align to.
#define VQ_SECTOR_SIZE 512u

// The 64-bit number of the file calls, with its two 32-bit halves.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// Closes a handle made by this layer (files, tokens). FALSE with
// ERROR_INVALID_HANDLE for null, INVALID_HANDLE_VALUE or an unknown handle.
BOOL CloseHandle(HANDLE handle);

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL DeleteFileW(LPCWSTR path);

#define LOCKFILE_FAIL_IMMEDIATELY 0x1u
#define LOCKFILE_EXCLUSIVE_LOCK 0x2u
// Advisory locks between handles, in this process and across processes. The
// whole file is locked whatever range is given; a lock that cannot be had
// with LOCKFILE_FAIL_IMMEDIATELY fails with ERROR_LOCK_VIOLATION, without
// it the call waits. Closing the handle releases its lock.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, void* overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, void* overlapped);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, void* security);
