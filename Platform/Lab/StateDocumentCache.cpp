#include "Platform/Lab/StateDocumentCache.h"

#include <sys/stat.h>

#include <ctime>

namespace vq::lab {

namespace {

// A file changed this recently may change again within the same tick of
// the file system's clock, keeping its times.
constexpr int64_t kSettledNanoseconds = 2'000'000'000;

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

bool StateDocumentCache::StampOf(const std::string& path, Stamp* stamp) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  stamp->inode = static_cast<uint64_t>(info.st_ino);
  stamp->size = static_cast<uint64_t>(info.st_size);
  stamp->modified = Nanoseconds(info.st_mtim);
  stamp->changed = Nanoseconds(info.st_ctim);
  return true;
}

bool StateDocumentCache::Find(const std::string& path, const Stamp& stamp, nlohmann::json* document) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = entries_.find(path);
  if (it == entries_.end() || !(it->second.stamp == stamp)) return false;
  *document = it->second.document;
  return true;
}

void StateDocumentCache::Put(const std::string& path, const Stamp& stamp, const nlohmann::json& document) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::lock_guard<std::mutex> hold(lock_);
  if (Nanoseconds(now) - stamp.modified < kSettledNanoseconds) {
    entries_.erase(path);
    return;
  }
  entries_[path] = Entry{stamp, document};
}

}  // namespace vq::lab
