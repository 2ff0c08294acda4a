// Process privileges: the token calls the backup task makes to enable and
// disable the backup and restore privileges of its process.
//
// The process has one token. A privilege that the process holds can be
// enabled and disabled; the stand-in holds the privileges named in
// kHeldPrivileges. The test interface below records every adjustment and can
// make any step fail.
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/WinTypes.h"

#define TOKEN_QUERY 0x0008u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define ERROR_NOT_ALL_ASSIGNED 1300u
#define ERROR_NO_SUCH_PRIVILEGE 1313u

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

// The pseudo handle of the current process.
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL CloseTokenHandle(HANDLE token);
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid);
// Succeeds also when a privilege is not held; GetLastError then reports
// ERROR_NOT_ALL_ASSIGNED, else ERROR_SUCCESS.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength);

namespace vq {
namespace priv {

enum class Failure { kNone, kOpenToken, kLookup, kAdjust, kNotAssigned };

struct Adjustment {
  std::u16string name;
  bool enabled;
};

// Clears the record and the failure; every known privilege is held and off.
void ResetPrivileges();
// Makes the given step fail from now on (kNone: no failure).
void SetPrivilegeFailure(Failure failure);
bool IsPrivilegeEnabled(const std::u16string& name);
std::vector<Adjustment> GetAdjustments();
// Tokens opened and not yet closed.
int OpenTokenCount();

}  // namespace priv
}  // namespace vq
