// Where a stand-in finds a setting: the environment variable first, then
// <Module>.ini beside the module ([section] key).
#pragma once

#include <string>

#include "Platform/Win32/Environment.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/PrivateProfile.h"
#include "Platform/Win32/WideText.h"

// The setting's value, or "" when neither gives one.
inline std::string VqSiblingSetting(const char* envName, const char* iniName, const char* section, const char* key) {
  std::string value;
  if (VqGetEnv(envName, &value) && !value.empty()) return value;
  std::u16string fromIni;
  if (VqReadProfileValue(LibraryLoader::ModuleFolder() + "/" + iniName, VqUtf8ToWide(section), VqUtf8ToWide(key),
                         &fromIni)) {
    return VqWideToUtf8(fromIni);
  }
  return std::string();
}
