#include "Platform/Lab/StateDocumentCache.h"

#include <sys/stat.h>

#include <ctime>
#include <utility>

namespace vq::lab {

namespace {

// A file changed this recently may change again within the same tick of
// the file system's clock, keeping its times.
constexpr int64_t kSettledNanoseconds = 2'000'000'000;

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

StateDocumentCache::StateDocumentCache(std::string folder) : folder_(std::move(folder)), watch_(folder_) {}

void StateDocumentCache::DrainLocked() {
  if (folder_.empty()) return;
  const bool vouched = watch_.Changes([this](std::string_view name) {
    ++sequence_;
    auto it = entries_.find(folder_ + "/" + std::string(name));
    if (it != entries_.end()) it->second.watched = false;
  });
  if (!vouched) {
    ++sequence_;
    for (auto& entry : entries_) entry.second.watched = false;
  }
  vouching_ = vouched;
}

uint64_t StateDocumentCache::Begin() {
  std::lock_guard<std::mutex> hold(lock_);
  DrainLocked();
  return vouching_ ? sequence_ : 0;
}

bool StateDocumentCache::FindWatched(const std::string& path, nlohmann::json* document) {
  std::lock_guard<std::mutex> hold(lock_);
  DrainLocked();
  auto it = entries_.find(path);
  if (!vouching_ || it == entries_.end() || !it->second.watched) return false;
  *document = it->second.exists ? it->second.document : nlohmann::json::object();
  return true;
}

void StateDocumentCache::PutMissing(const std::string& path, uint64_t begun) {
  std::lock_guard<std::mutex> hold(lock_);
  DrainLocked();
  if (!vouching_ || begun == 0 || begun != sequence_) return;
  Entry& entry = entries_[path];
  entry = Entry();
  entry.exists = false;
  entry.watched = true;
}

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
  if (it == entries_.end() || !it->second.exists || !(it->second.stamp == stamp)) return false;
  *document = it->second.document;
  return true;
}

void StateDocumentCache::Put(const std::string& path, const Stamp& stamp, const nlohmann::json& document,
                             uint64_t begun) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::lock_guard<std::mutex> hold(lock_);
  DrainLocked();
  const bool watched = vouching_ && begun != 0 && begun == sequence_;
  if (!watched && Nanoseconds(now) - stamp.modified < kSettledNanoseconds) {
    entries_.erase(path);
    return;
  }
  entries_[path] = Entry{stamp, document, true, watched};
}

}  // namespace vq::lab
