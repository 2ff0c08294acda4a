/*
 * Maps the wide environment calls onto the C library's narrow ones, converting names and values
 * through UTF-8. Lookups all end in VqGetEnv, while changes go straight to setenv or unsetenv.
 */
#include "Platform/Win32/Environment.h"

#include <stdlib.h>

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

bool VqGetEnv(const char* name, std::string* value) {
  if (!name || !name[0]) return false;
  const char* v = getenv(name);
  if (!v) return false;
  // Copied at once, since a later setenv may invalidate the pointer from getenv.
  if (value) *value = v;
  return true;
}

bool VqGetEnvW(const char16_t* name, std::u16string* value) {
  std::string v;
  if (!VqGetEnv(VqWideToUtf8(VqWideView(name)).c_str(), &v)) return false;
  if (value) *value = VqUtf8ToWide(v);
  return true;
}

DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size) {
  std::u16string value;
  if (!VqGetEnvW(name, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // For the value "abc", a size of 3 returns 4 and writes nothing; a size of 4 copies it and
  // returns 3. A result below size therefore means the text was copied.
  if (!buffer || value.size() + 1 > size) return static_cast<DWORD>(value.size() + 1);
  value.copy(buffer, value.size());
  buffer[value.size()] = 0;
  return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string n = VqWideToUtf8(VqWideView(name));
  int rc = value ? setenv(n.c_str(), VqWideToUtf8(VqWideView(value)).c_str(), 1) : unsetenv(n.c_str());
  if (rc != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
