#include "Platform/Pipe/PipeFolder.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/WideText.h"

namespace vqpipe {

namespace {

// Creates the folder when missing; refuses it unless it is a real folder of
// this user closed to everybody else.
DWORD PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return ERROR_PATH_NOT_FOUND;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Removes the folders of processes that have ended.
void RemoveEndedProcessFolders(const std::string& userFolder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(userFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace

DWORD PipeFolder(std::string* folder) {
  const char* chosen = std::getenv("VQ_PIPE_DIR");
  if (chosen && *chosen) {
    DWORD error = PrivateFolder(chosen);
    if (error == ERROR_SUCCESS) *folder = chosen;
    return error;
  }
  static std::mutex mutex;
  static std::string own;
  std::lock_guard<std::mutex> lock(mutex);
  if (own.empty()) {
    std::string userFolder = "/tmp/vq-pipe-" + std::to_string(::geteuid());
    DWORD error = PrivateFolder(userFolder);
    if (error != ERROR_SUCCESS) return error;
    RemoveEndedProcessFolders(userFolder);
    std::string processFolder = userFolder + "/" + std::to_string(::getpid());
    error = PrivateFolder(processFolder);
    if (error != ERROR_SUCCESS) return error;
    own = processFolder;
  }
  *folder = own;
  return ERROR_SUCCESS;
}

DWORD LocalObjectPath(const char* kindPrefix, const std::u16string& name, std::string* path) {
  std::u16string::size_type cut = name.find_last_of(u'\\');
  std::u16string last = cut == std::u16string::npos ? name : name.substr(cut + 1);
  if (last.empty()) return ERROR_INVALID_NAME;
  std::string leaf = kindPrefix;
  for (char16_t c : last) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                 c == u'-' || c == u'.';
    leaf += plain ? static_cast<char>(c) : '_';
  }
  std::string folder;
  DWORD error = PipeFolder(&folder);
  if (error != ERROR_SUCCESS) return error;
  std::string full = folder + "/" + leaf;
  if (full.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_FILENAME_EXCED_RANGE;
  *path = full;
  return ERROR_SUCCESS;
}

}  // namespace vqpipe
