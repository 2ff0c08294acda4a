#include "Platform/Pipe/PipeFolder.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/WideText.h"

namespace vqpipe {

namespace {

// Refuses a folder of another owner or one that others may enter, naming it.
DWORD Refuse(const std::string& path, const char* why) {
  std::fprintf(stderr, "vq: the pipe folder %s is refused: %s\n", path.c_str(), why);
  return ERROR_ACCESS_DENIED;
}

// True when the existing path is a real folder of this user closed to
// everybody else; why tells what is wrong otherwise.
bool IsPrivateFolder(const std::string& path, const char** why) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    *why = "it cannot be read";
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *why = "it is not a folder";
  } else if (info.st_uid != ::geteuid()) {
    *why = "another user owns it";
  } else if ((info.st_mode & 077) != 0) {
    *why = "other users may enter it";
  } else {
    return true;
  }
  return false;
}

// Creates the folder when missing; refuses it unless it is a real folder of
// this user closed to everybody else.
DWORD PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
  const char* why = nullptr;
  return IsPrivateFolder(path, &why) ? ERROR_SUCCESS : Refuse(path, why);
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

// The process's folder below the user's runtime folder, when there is a
// usable one.
DWORD RuntimeProcessFolder(std::string* folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* why = nullptr;
  if (runtime == nullptr || runtime[0] != '/' || !IsPrivateFolder(runtime, &why)) return ERROR_PATH_NOT_FOUND;
  std::string userFolder = std::string(runtime) + "/vq-pipe";
  DWORD error = PrivateFolder(userFolder);
  if (error != ERROR_SUCCESS) return error;
  RemoveEndedProcessFolders(userFolder);
  std::string processFolder = userFolder + "/" + std::to_string(::getpid());
  error = PrivateFolder(processFolder);
  if (error == ERROR_SUCCESS) *folder = processFolder;
  return error;
}

// A folder of a name nobody can guess in the shared temporary folder.
DWORD TemporaryProcessFolder(std::string* folder) {
  std::string pattern = "/tmp/vq-pipe-" + std::to_string(::geteuid()) + "-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) return ERROR_PATH_NOT_FOUND;
  const char* why = nullptr;
  if (!IsPrivateFolder(pattern, &why)) return Refuse(pattern, why);
  *folder = pattern;
  return ERROR_SUCCESS;
}

// The folder this process made for itself; removed at exit at the latest.
struct OwnFolder {
  std::mutex mutex;
  std::string path;
  pid_t maker = 0;
  void Remove() {
    if (!path.empty() && maker == ::getpid()) {
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
    path.clear();
  }
  ~OwnFolder() { Remove(); }
};

OwnFolder& Own() {
  static OwnFolder own;
  return own;
}

}  // namespace

DWORD PipeFolder(std::string* folder) {
  const char* chosen = std::getenv("VQ_PIPE_DIR");
  if (chosen && *chosen) {
    DWORD error = PrivateFolder(chosen);
    if (error == ERROR_SUCCESS) *folder = chosen;
    return error;
  }
  OwnFolder& own = Own();
  std::lock_guard<std::mutex> lock(own.mutex);
  if (own.path.empty()) {
    std::string made;
    DWORD error = RuntimeProcessFolder(&made);
    if (error == ERROR_ACCESS_DENIED) return error;
    if (error != ERROR_SUCCESS) error = TemporaryProcessFolder(&made);
    if (error != ERROR_SUCCESS) return error;
    own.path = made;
    own.maker = ::getpid();
  }
  *folder = own.path;
  return ERROR_SUCCESS;
}

void RemoveOwnPipeFolder() {
  OwnFolder& own = Own();
  std::lock_guard<std::mutex> lock(own.mutex);
  own.Remove();
}

DWORD LocalObjectPath(const char* kindPrefix, const std::u16string& name, std::string* path) {
  std::u16string::size_type cut = name.find_last_of(u'\\');
  std::u16string last = cut == std::u16string::npos ? name : name.substr(cut + 1);
  if (last.empty()) return ERROR_INVALID_NAME;
  std::string leaf = kindPrefix;
  for (char16_t c : last) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                 c == u'-' || c == u'.';
    // With the prefix "event.", "Global\job 1" becomes "event.job_1".
    leaf += plain ? static_cast<char>(c) : '_';
  }
  std::string folder;
  DWORD error = PipeFolder(&folder);
  if (error != ERROR_SUCCESS) return error;
  std::string full = folder + "/" + leaf;
  // Using >= keeps one byte of sun_path for the terminating zero.
  if (full.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_FILENAME_EXCED_RANGE;
  *path = full;
  return ERROR_SUCCESS;
}

}  // namespace vqpipe
