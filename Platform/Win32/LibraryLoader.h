// Loading of the product's own modules (shared libraries) over dlopen.
//
// Modules are found in one folder only: the folder of the shared object that
// contains this code (the plug-in, or the program it is linked into), or a
// folder the caller names. A module is named bare ("Dravix"), without folder
// or suffix; ".so" is appended. The system's library search path is never
// used, so a library of the same name planted elsewhere is not picked up.
#pragma once

#include <string>

#include "Platform/Win32/WinTypes.h"

class LibraryLoader {
 public:
  // Loads <own folder>/<name>.so. Null on failure, with the last error set:
  // ERROR_INVALID_PARAMETER for a name that is empty, too long or carries a
  // path separator, ERROR_MOD_NOT_FOUND when there is no loadable library.
  static HMODULE Load(const char* name);
  // Loads <folder>/<name>.so under the same rules for the name.
  static HMODULE LoadFrom(const std::string& folder, const char* name);
  // The address of an exported symbol, or null (ERROR_PROC_NOT_FOUND).
  static void* GetProc(HMODULE module, const char* symbol);
  // Drops one load reference. False for a null or unknown handle.
  static bool Free(HMODULE module);

  // The full path of the shared object that contains this code, and its
  // folder (without a trailing separator).
  static const std::string& ModulePath();
  static const std::string& ModuleFolder();

  // True when name is acceptable as a bare module name.
  static bool IsBareName(const char* name);
};
