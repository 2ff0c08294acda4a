/*
 * Finds the folder for this user's pipes and events, and turns an object's name into a file path
 * inside it. LocalObjectPath repeats the folder check on each call, so a folder whose mode changed
 * later is refused.
 */
#include "Platform/Pipe/PipeFolder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/WideText.h"

namespace vqpipe {

DWORD PipeFolder(std::string* folder) {
  const char* chosen = std::getenv("VQ_PIPE_DIR");
  std::string path = (chosen && *chosen) ? chosen : "/tmp/vq-pipe-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
  struct stat info;
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(path.c_str(), &info) != 0) return ERROR_PATH_NOT_FOUND;
  // Mode 0755 leaves 055 under the mask and is refused; 0700 leaves 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  *folder = path;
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
