#include "Platform/Lab/MailIndex.h"

#include <utility>

#include "Platform/Lab/IndexFileFields.h"

namespace vq::lab {

namespace {

constexpr const char* kIndexFile = "mail-index.bin";
constexpr FileTime kTicksPerSecond = 10000000;

bool ReadRecord(LeReader* in, std::string* path, MailIndexRecord* record) {
  uint64_t modified = 0;
  if (!in->Text(path) || !IndexFileFields::ReadStamp(in, &record->stamp) ||
      !in->Bytes(record->contentHash.data(), record->contentHash.size()) || !in->Le(8, &modified) ||
      !in->Text(&record->properties)) {
    return false;
  }
  record->modificationTime = modified;
  return true;
}

}  // namespace

void MailIndex::Open(const LabState& state) {
  kept_.clear();
  std::string bytes;
  if (!state.ReadFile(kIndexFile, &bytes).ok()) return;
  LeReader in(bytes);
  uint64_t count = 0;
  if (!IndexFileFields::ReadHeader(bytes, kMailIndexMagic, &in, &count)) return;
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
  IndexFileFields::WriteHeader(kMailIndexMagic, found_.size(), &out);
  for (const auto& [path, record] : found_) {
    out.Text(path);
    IndexFileFields::WriteStamp(record.stamp, &out);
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
