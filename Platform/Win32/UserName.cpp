#include "Platform/Win32/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

namespace {

std::mutex g_mutex;
bool g_override = false;
std::string g_name;

std::string AccountName() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty override also ends the search, and Answer then reports ERROR_NONE_MAPPED.
    if (g_override) return g_name;
  }
  if (const char* configured = std::getenv("VQ_USER_NAME")) return configured;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  // getpwuid_r returns 0 even without a matching entry, hence the test of found. The name points
  // into the local buffer and is copied into the returned string.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

// Copies name with its terminator into buffer as the account calls do.
template <class Char, class Copy>
BOOL Answer(const std::basic_string<Char>& name, Char* buffer, DWORD* size, Copy copy) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (name.empty()) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // "bob" needs 4: a size of 3 fails and is set to 4 for a second call.
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  copy(buffer, *size, name.c_str());
  *size = needed;
  return TRUE;
}

}  // namespace

void VqSetUserNameForTest(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = name != nullptr;
  g_name = name ? name : "";
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) { return Answer(VqUtf8ToWide(AccountName()), buffer, size, VqWcsCopy); }

BOOL GetUserNameA(char* buffer, DWORD* size) { return Answer(AccountName(), buffer, size, VqStrCopy); }
