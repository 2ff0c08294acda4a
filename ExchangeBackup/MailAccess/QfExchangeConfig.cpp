/*
 * Finds the ini file beside the host executable and reads single values from it. Both readers ask
 * for the path at each call, so a test path takes effect with the next read. The mutex covers the
 * test path; the built path is made once and not changed afterwards.
 */
#include "ExchangeBackup/MailAccess/QfExchangeConfig.h"

#include <mutex>

#include "Platform/Win32/PrivateProfile.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideText.h"

namespace vq::mail {

namespace {

std::mutex g_mutex;
std::u16string g_testPath;

std::u16string BuildPath() {
  char16_t module[261] = {};
  DWORD length = GetModuleFileNameW(nullptr, module, 260);
  std::u16string path(module, length < 260 ? length : 260);
  size_t cut = path.find_last_of(u"\\/");
  path = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
  path += u"QfExchange.cfg";
  if (path.size() > 260) path.resize(260);
  return path;
}

}  // namespace

const std::u16string& QfExchangeConfigPath() {
  static const std::u16string path = BuildPath();
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_testPath.empty() ? path : g_testPath;
}

void SetQfExchangeConfigPathForTest(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testPath = path;
}

int ReadConfigInt(const char16_t* section, const char16_t* key, int defaultValue) {
  return static_cast<int>(GetPrivateProfileIntW(section, key, defaultValue, QfExchangeConfigPath().c_str()));
}

std::u16string ReadConfigText(const char16_t* section, const char16_t* key) {
  char16_t value[260] = {};
  DWORD length = GetPrivateProfileStringW(section, key, u"", value, 260, QfExchangeConfigPath().c_str());
  return std::u16string(value, length < 260 ? length : 259);
}

}  // namespace vq::mail
