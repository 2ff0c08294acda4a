/*
 * Switches one named privilege in the token of the current process, closing the token handle on
 * both outcomes of the lookup.
 */
#include "ExchangeBackup/EnablePrivilege.h"

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/Privileges.h"

int EnablePrivilege(const char16_t* name, bool enable) {
  if (name == nullptr) return 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
  int result = 0;
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // The call can succeed without assigning the privilege, so the last error must be read
    // directly after it.
    if (AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr))
      result = GetLastError() == ERROR_NOT_ALL_ASSIGNED ? 0 : 1;
  }
  CloseTokenHandle(token);
  return result;
}
