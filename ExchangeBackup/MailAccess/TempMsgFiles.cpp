#include "ExchangeBackup/MailAccess/TempMsgFiles.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace {

constexpr size_t kPathLimit = 520;
constexpr char kPrefix[] = "vqmsg-";

std::u16string TempFolder() {
  char16_t folder[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, folder);
  return folder;
}

// The process id in a name of ours ("vqmsg-<id>-..."), or 0.
pid_t OwnerOf(const std::string& name) {
  const size_t prefix = sizeof kPrefix - 1;
  if (name.compare(0, prefix, kPrefix) != 0) return 0;
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos || dash == prefix) return 0;
  const std::string digits = name.substr(prefix, dash - prefix);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return 0;
  return static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
}

}  // namespace

std::u16string TempMsgFiles::PathFor(const void* owner) {
  char16_t path[kPathLimit + 1] = {};
  VqFormat(path, kPathLimit + 1, u"%svqmsg-%u-%p", TempFolder().c_str(), static_cast<unsigned>(::getpid()), owner);
  return path;
}

int TempMsgFiles::RemoveOrphans() {
  int removed = 0;
  std::error_code error;
  std::filesystem::directory_iterator it(VqWideToUtf8(TempFolder()), error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const pid_t pid = OwnerOf(it->path().filename().string());
    if (pid <= 0 || pid == ::getpid()) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code gone;
    if (std::filesystem::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

void TempMsgFiles::RemoveOrphansOnce() {
  static std::once_flag once;
  std::call_once(once, [] { RemoveOrphans(); });
}
