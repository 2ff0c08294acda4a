/*
 * Answers with the VQ_USER_NAME environment variable if it is set, even to an empty text, and
 * otherwise with the password database's name for the effective user.
 */
#include "Platform/Admin/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

// The mail-store stand-in answers the same call where both are linked (the
// plug-in); its answer then wins.
__attribute__((weak)) BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  if (const char* configured = std::getenv("VQ_USER_NAME")) {
    name = configured;
  } else if (struct passwd* entry = getpwuid(geteuid())) {
    name = entry->pw_name ? entry->pw_name : "";
  }
  std::u16string wide = VqUtf8ToWide(name);
  // The terminator counts: "admin" needs 6 units, so a size of 5 fails and reports 6. A null
  // buffer just asks for the size.
  if (!buffer || *size < wide.size() + 1) {
    *size = static_cast<DWORD>(wide.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VqWcsCopy(buffer, *size, wide.c_str());
  *size = static_cast<DWORD>(wide.size() + 1);
  return TRUE;
}
