/*
 * Finds the text of an error code in two steps: the code gives a message key, and the key gives
 * the text in the current language's section. The other lookups all end in GetErrorTextA, which
 * reloads the shared document on each call; the Report functions also log the text and copy it
 * out.
 */
#include "ExchangeBackup/ErrorText.h"

#include "ExchangeBackup/DiagLog.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"
#include "Utility/mod.IniFile/IniMap.h"

namespace {
// The error-message document, built when the library is loaded.
CIniMap gErrorTexts;
bool gErrorTextsLoaded = false;
}  // namespace

std::string GetErrorTextFilePath() {
  std::string folder = VqGetExecutablePath();
  size_t cut = folder.find_last_of("\\/");
  folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
  size_t x64 = folder.find("\\x64");
  size_t slashX64 = folder.find("/x64");
  // A failed find gives npos, the largest value, so this picks the earlier match or the only one.
  // "/opt/app/x64/bin" is cut to "/opt/app".
  if (slashX64 < x64) x64 = slashX64;
  if (x64 != std::string::npos) folder.resize(x64);
  return folder + "/../res/VQEMLib.ini";
}

bool LoadErrorTextFile(const char* path) {
  gErrorTextsLoaded = gErrorTexts.Load(path ? std::string(path) : GetErrorTextFilePath());
  return gErrorTextsLoaded;
}

// 0xF0010005 keeps its full value as key, while 0x00420005 is reduced to "5".
std::string ErrorTextKey(vq::ErrorCode code) {
  uint32_t upper = code >> 16;
  if (upper == 0xF000 || upper == 0xF001) return VqFormatNarrowString("%x", code);
  if (upper == 0xFF00 || upper == 0xFF01) return "ff00";
  return VqFormatNarrowString("%x", vq::ErrorKind(code));
}

bool GetErrorTextA(vq::ErrorCode code, std::string* out) {
  if (!LoadErrorTextFile(nullptr) || !out) return false;
  std::string language, messageKey, text;
  gErrorTexts.GetString("LANGUAGE", "CURRENT", "DEFAULT", &language);
  gErrorTexts.GetString("CODE", ErrorTextKey(code), "%BP_ERR_UNKNOWN%", &messageKey);
  size_t lastPercent = messageKey.rfind('%');
  // "%A%;note" becomes "%A%"; a lone leading '%' leaves the key as it is.
  if (lastPercent != std::string::npos && lastPercent != 0) messageKey.resize(lastPercent + 1);
  // A message key without an entry gives an empty text, and the lookup still returns true.
  gErrorTexts.GetString(language, messageKey, "", &text);
  if (text == "Internal error.") text = VqFormatNarrowString("%s\tErrorCode:0x%x", text.c_str(), code);
  *out = text;
  return true;
}

bool ReportErrorTextA(vq::ErrorCode code, size_t size, char* out) {
  if (!out) return false;
  std::string text;
  if (!GetErrorTextA(code, &text)) return false;
  // Logged before the copy, so the log line does not depend on the caller's buffer size.
  VqDiagLog(kDiagInfo, kDiagErrorText, code != 0 ? u"%S.\n" : u"%S\n", text.c_str());
  VqStrCopy(out, size, text.c_str());
  return true;
}

bool GetErrorTextW(vq::ErrorCode code, std::u16string* out) {
  std::string text;
  if (!out || !GetErrorTextA(code, &text)) return false;
  *out = VqUtf8ToWide(text);
  return true;
}

bool ReportErrorTextW(vq::ErrorCode code, size_t size, char16_t* out) {
  if (!out) return false;
  std::u16string text;
  if (!GetErrorTextW(code, &text)) return false;
  VqDiagLog(kDiagInfo, kDiagErrorText, code != 0 ? u"%s.\n" : u"%s\n", text.c_str());
  VqWcsCopy(out, size, text.c_str());
  return true;
}
