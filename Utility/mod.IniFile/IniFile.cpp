/*
 * Looks up texts in an ini file whose path is worked out from the executable's folder and kept in
 * gLanguagePath. The lookups without a file argument go through GetIniString, which settles that
 * path first and falls back to the caller's default when it cannot.
 */
#include "Utility/mod.IniFile/IniFile.h"

#include <unistd.h>

#include "ExchangeBackup/DiagLog.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/PrivateProfile.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

const char kLanguageFile[] = "../res/language.ini";
// UTF-8; empty means not settled, which is what makes SettleLanguagePath do its work again.
std::string gLanguagePath;

// Settles the language path; false when the executable's path cannot be read.
bool SettleLanguagePath() {
  if (!gLanguagePath.empty()) return true;
  std::string exe = VqGetExecutablePath();
  size_t cut = exe.find_last_of("\\/");
  if (exe.empty() || cut == std::string::npos) {
    VqDiagLog(kDiagInfo, kDiagIniFile, u"Boot:%S %d failed:%08X\n", "Utility\\mod.IniFile\\IniFile", __LINE__,
              GetLastError());
    return false;
  }
  std::string folder = exe.substr(0, cut);
  // Only the first place is probed; the higher one is taken without a test, so the kept path may
  // name no file. For /a/b/bin/x the two are /a/b/res/language.ini and /a/res/language.ini.
  if (access((folder + "/" + kLanguageFile).c_str(), F_OK) != 0) folder += "/..";
  gLanguagePath = folder + "/" + kLanguageFile;
  return true;
}

DWORD CopyDefault(const char16_t* defaultText, char16_t* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  return static_cast<DWORD>(VqWcsCopy(buffer, size, defaultText));
}

}  // namespace

DWORD GetIniString(const char16_t* section, const char16_t* key, const char16_t* defaultText, char16_t* buffer,
                   DWORD size, const char16_t* file) {
  if (file) return GetPrivateProfileStringW(section, key, defaultText, buffer, size, file);
  if (!SettleLanguagePath()) return CopyDefault(defaultText, buffer, size);
  std::u16string path = VqUtf8ToWide(gLanguagePath);
  return GetPrivateProfileStringW(section, key, defaultText, buffer, size, path.c_str());
}

DWORD GetLangString(const char16_t* defaultText, const char16_t* key, char16_t* buffer, DWORD size) {
  return GetIniString(u"Exchange", key, defaultText, buffer, size, nullptr);
}

DWORD GetIniFormat(const char16_t* section, const char16_t* key, const char16_t* defaultFormat, char16_t* buffer,
                   DWORD size) {
  DWORD n = GetIniString(section, key, defaultFormat, buffer, size, nullptr);
  // Judges the text as it stands in the buffer, after any cut to `size`, and overwrites it with
  // the default when the arguments differ.
  if (buffer && size && !VqFormatCompatible(buffer, defaultFormat)) n = CopyDefault(defaultFormat, buffer, size);
  return n;
}

std::string GetLanguageFilePath() { return gLanguagePath; }

void ResetLanguageFilePathForTest() { gLanguagePath.clear(); }
