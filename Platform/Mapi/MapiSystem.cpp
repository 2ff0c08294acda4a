#include "Platform/Mapi/MapiSystem.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/Win32/WideText.h"

namespace {

std::mutex g_mutex;
bool g_override = false;
std::string g_name;

bool AccountName(std::string* name) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_override) {
      *name = g_name;
      return !name->empty();
    }
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    *name = found->pw_name;
    return !name->empty();
  }
  const char* user = std::getenv("USER");
  *name = user ? user : "";
  return !name->empty();
}

}  // namespace

namespace vq::mapi {
void SetUserNameForTest(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = name != nullptr;
  g_name = name ? name : "";
}
}  // namespace vq::mapi

BOOL GetUserNameW(char16_t* buffer, DWORD* size) {
  std::string name;
  if (!size || !AccountName(&name)) return FALSE;
  std::u16string wide = VqUtf8ToWide(name);
  if (!buffer || *size < wide.size() + 1) {
    *size = static_cast<DWORD>(wide.size() + 1);
    return FALSE;
  }
  VqWcsCopy(buffer, *size, wide.c_str());
  *size = static_cast<DWORD>(wide.size() + 1);
  return TRUE;
}

BOOL GetUserNameA(char* buffer, DWORD* size) {
  std::string name;
  if (!size || !AccountName(&name)) return FALSE;
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    return FALSE;
  }
  VqStrCopy(buffer, *size, name.c_str());
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* out) {
  if (!fileTime || !out) return FALSE;
  uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  if (ticks >= 0x8000000000000000ull) return FALSE;
  uint64_t ms = ticks / 10000;
  uint64_t days = ms / 86400000ull;
  uint64_t rest = ms % 86400000ull;
  // 1601-01-01 was a Monday.
  WORD dayOfWeek = static_cast<WORD>((days + 1) % 7);
  // The civil date of the days since 1970-01-01 (134774 days after 1601-01-01).
  int64_t z = static_cast<int64_t>(days) - 134774 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  if (y > 30827) return FALSE;
  out->wYear = static_cast<WORD>(y);
  out->wMonth = static_cast<WORD>(m);
  out->wDay = static_cast<WORD>(d);
  out->wDayOfWeek = dayOfWeek;
  out->wHour = static_cast<WORD>(rest / 3600000);
  out->wMinute = static_cast<WORD>(rest / 60000 % 60);
  out->wSecond = static_cast<WORD>(rest / 1000 % 60);
  out->wMilliseconds = static_cast<WORD>(rest % 1000);
  return TRUE;
}
