#include "Platform/Lab/StateWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vq::lab {

namespace {

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder itself went, or the kernel dropped notices.
constexpr uint32_t kWatchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;
constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// The folder that holds path and path's name in it ("." for a bare name).
std::pair<std::string, std::string> SplitPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

StateWatch::StateWatch(std::string folder, std::vector<std::string> names)
    : folder_(std::move(folder)), folderName_(SplitPath(folder_).second), names_(std::move(names)) {}

StateWatch::~StateWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool StateWatch::MayHaveChanged() {
  bool named = false;
  const bool vouched = Changes([&](std::string_view name) {
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) named = true;
  });
  return named || !vouched;
}

bool StateWatch::Changes(const std::function<void(std::string_view name)>& changed) {
  if (!tried_) {
    tried_ = true;  // made at first use: a lab or state never asked holds none
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  if (fd_ < 0) return false;
  if (watch_ < 0) {
    Watch();
    return false;  // the caller looks now, with the watch set for what follows
  }
  return Drain(changed);
}

bool StateWatch::Watch() {
  if (parentWatch_ < 0) {
    parentWatch_ = ::inotify_add_watch(fd_, SplitPath(folder_).first.c_str(), kEntryChanges);
    if (parentWatch_ < 0) return false;  // a folder replaced could not be seen: no vouching
  }
  watch_ = ::inotify_add_watch(fd_, folder_.c_str(), kChanges);
  return watch_ >= 0;
}

void StateWatch::ForgetFolderWatch() {
  if (watch_ >= 0) ::inotify_rm_watch(fd_, watch_);
  watch_ = -1;
}

bool StateWatch::Drain(const std::function<void(std::string_view name)>& changed) {
  bool vouched = true;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Nothing more (EAGAIN); any other failure cannot vouch for anything.
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) vouched = false;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof(event));
      const char* name = buffer + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.wd == parentWatch_ && event.wd >= 0) {
        if (event.mask & (IN_IGNORED | IN_UNMOUNT)) {
          parentWatch_ = -1;
          ForgetFolderWatch();
          vouched = false;
        } else if (event.len > 0 && std::string_view(name, ::strnlen(name, event.len)) == folderName_) {
          ForgetFolderWatch();  // the folder went or another took its place
          vouched = false;
        }
        continue;
      }
      if (event.wd >= 0 && event.wd != watch_) continue;  // of a watch already given up
      if (event.mask & kWatchLost) {
        vouched = false;
        if (event.mask & IN_IGNORED) {
          watch_ = -1;
        } else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          ForgetFolderWatch();  // set again at the next call
        }
        continue;
      }
      if (event.len == 0) continue;
      changed(std::string_view(name, ::strnlen(name, event.len)));
    }
  }
  return vouched;
}

}  // namespace vq::lab
