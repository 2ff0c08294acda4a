#include "ExchangeBackup/MailAccess/QfExchangeConfig.h"

#include <mutex>

#include "Platform/Win32/PrivateProfile.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideText.h"

namespace {

constexpr DWORD kTextCapacity = 260;

std::mutex g_testMutex;
std::string g_testPath;

}  // namespace

std::string QfExchangeConfig::Path() {
  static const std::string path = [] {
    const std::string exe = VqGetExecutablePath();
    const size_t cut = exe.find_last_of("/\\");
    std::string built = (cut == std::string::npos ? std::string() : exe.substr(0, cut + 1)) + "QfExchange.cfg";
    if (built.size() > kTextCapacity) built.clear();
    return built;
  }();
  std::lock_guard<std::mutex> lock(g_testMutex);
  return g_testPath.empty() ? path : g_testPath;
}

std::u16string QfExchangeConfig::ReadText(const char16_t* section, const char16_t* key) {
  char16_t buffer[kTextCapacity] = {};
  const std::u16string file = VqUtf8ToWide(Path());
  GetPrivateProfileStringW(section, key, u"", buffer, kTextCapacity, file.c_str());
  std::u16string value(buffer);
  // The buffer may have held a password: it does not stay on the stack.
  volatile char16_t* wipe = buffer;
  for (DWORD i = 0; i < kTextCapacity; ++i) wipe[i] = 0;
  return value;
}

int QfExchangeConfig::ReadInt(const char16_t* section, const char16_t* key, int fallback) {
  const std::u16string file = VqUtf8ToWide(Path());
  return static_cast<int>(GetPrivateProfileIntW(section, key, fallback, file.c_str()));
}

void QfExchangeConfig::SetPathForTest(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_testMutex);
  g_testPath = path;
}
