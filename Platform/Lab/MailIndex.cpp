#include "Platform/Lab/MailIndex.h"

#include <cstring>
#include <utility>

#include "Platform/Lab/LeFields.h"

namespace vq::lab {

namespace {

constexpr const char* kIndexFile = "mail-index.bin";
constexpr FileTime kTicksPerSecond = 10000000;

bool ReadRecord(LeReader* in, std::string* path, MailIndexRecord* record) {
  uint64_t size = 0, seconds = 0, nanoseconds = 0, inode = 0, modified = 0;
  if (!in->Text(path) || !in->Le(8, &size) || !in->Le(8, &seconds) || !in->Le(4, &nanoseconds) || !in->Le(8, &inode) ||
      !in->Bytes(record->contentHash.data(), record->contentHash.size()) || !in->Le(8, &modified) ||
      !in->Text(&record->properties)) {
    return false;
  }
  record->stamp.size = size;
  record->stamp.seconds = static_cast<int64_t>(seconds);
  record->stamp.nanoseconds = static_cast<uint32_t>(nanoseconds);
  record->stamp.inode = inode;
  record->modificationTime = modified;
  return true;
}

}  // namespace

void MailIndex::Open(const LabState& state) {
  kept_.clear();
  std::string bytes;
  if (!state.ReadFile(kIndexFile, &bytes).ok()) return;
  if (bytes.size() < sizeof(kMailIndexMagic) ||
      std::memcmp(bytes.data(), kMailIndexMagic, sizeof(kMailIndexMagic)) != 0) {
    return;
  }
  LeReader in(bytes);
  uint64_t count = 0;
  if (!in.Skip(sizeof(kMailIndexMagic)) || !in.Le(4, &count)) return;
  if (count > in.Left()) return;
  kept_.reserve(static_cast<size_t>(count));
  found_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string path;
    MailIndexRecord record;
    if (!ReadRecord(&in, &path, &record)) {
      kept_.clear();  // damaged: learned again
      return;
    }
    kept_.emplace(std::move(path), std::move(record));
  }
}

const MailIndexRecord* MailIndex::Find(const std::string& path) const {
  auto it = kept_.find(path);
  return it == kept_.end() ? nullptr : &it->second;
}

void MailIndex::Put(const std::string& path, MailIndexRecord record) {
  auto it = kept_.find(path);
  if (it == kept_.end() || !(it->second.stamp == record.stamp) || it->second.contentHash != record.contentHash ||
      it->second.modificationTime != record.modificationTime || it->second.properties != record.properties) {
    changed_ = true;
  }
  found_[path] = std::move(record);
}

void MailIndex::Keep(const std::string& path) {
  auto it = kept_.find(path);
  if (it != kept_.end()) found_[path] = std::move(it->second);
}

LabStatus MailIndex::Save(LabState* state) {
  if (!changed_ && found_.size() == kept_.size()) return LabStatus::Ok();
  LeWriter out;
  out.Bytes(kMailIndexMagic, sizeof(kMailIndexMagic));
  out.Le(found_.size(), 4);
  for (const auto& [path, record] : found_) {
    out.Text(path);
    out.Le(record.stamp.size, 8);
    out.Le(static_cast<uint64_t>(record.stamp.seconds), 8);
    out.Le(record.stamp.nanoseconds, 4);
    out.Le(record.stamp.inode, 8);
    out.Bytes(record.contentHash.data(), record.contentHash.size());
    out.Le(record.modificationTime, 8);
    out.Text(record.properties);
  }
  return state->WriteFile(kIndexFile, out.out());
}

FileTime MailIndex::ChangedAt(FileTime kept, FileTime fileTime) {
  const FileTime whole = fileTime - fileTime % kTicksPerSecond;
  return whole > kept ? whole : kept - kept % kTicksPerSecond + kTicksPerSecond;
}

}  // namespace vq::lab
