/*
 * Turns a Windows library path into a module load: the path must match one of the local host's
 * listed files, and only that entry's base name reaches the loader.
 */
#include "Platform/Admin/MachineLibrary.h"

#include <string>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"

namespace {

std::u16string Normalise(std::u16string_view path) {
  std::u16string out(path);
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return out;
}

}  // namespace

HMODULE VqLoadMachineLibraryW(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string wanted = Normalise(VqWideView(path));
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  std::u16string found;  // the file as the machine names it (Windows ignores case)
  if (lab) {
    for (const std::u16string& file : lab->localHost().files) {
      if (vq::lab::EqualsNoCase(Normalise(file), wanted)) found = Normalise(file);
    }
  }
  if (found.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  std::u16string base = found.substr(found.rfind(u'\\') + 1);
  // The size test keeps a file named just ".dll" from shrinking to an empty module name.
  if (base.size() > 4 && vq::lab::EqualsNoCase(base.substr(base.size() - 4), u".dll")) base.resize(base.size() - 4);
  return LibraryLoader::Load(VqWideToUtf8(base).c_str());
}
