#include "Platform/Lab/MailIndex.h"

#include <cstring>
#include <utility>

namespace vq::lab {

namespace {

constexpr const char* kIndexFile = "mail-index.bin";
constexpr FileTime kTicksPerSecond = 10000000;

void PutLe(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool Le(int bytes, uint64_t* value) {
    if (bytes_.size() - at_ < static_cast<size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) *value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += static_cast<size_t>(bytes);
    return true;
  }
  bool Text(std::string* text) {
    uint64_t length = 0;
    if (!Le(4, &length) || bytes_.size() - at_ < length) return false;
    text->assign(bytes_, at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return true;
  }
  bool Bytes(uint8_t* out, size_t length) {
    if (bytes_.size() - at_ < length) return false;
    std::memcpy(out, bytes_.data() + at_, length);
    at_ += length;
    return true;
  }
  bool Skip(size_t length) {
    if (bytes_.size() - at_ < length) return false;
    at_ += length;
    return true;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

bool ReadRecord(Reader* in, std::string* path, MailIndexRecord* record) {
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
  Reader in(bytes);
  uint64_t count = 0;
  if (!in.Skip(sizeof(kMailIndexMagic)) || !in.Le(4, &count)) return;
  kept_.reserve(static_cast<size_t>(count));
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

LabStatus MailIndex::Save(LabState* state) {
  if (!changed_ && found_.size() == kept_.size()) return LabStatus::Ok();
  std::string out(kMailIndexMagic, sizeof(kMailIndexMagic));
  PutLe(&out, found_.size(), 4);
  for (const auto& [path, record] : found_) {
    PutLe(&out, path.size(), 4);
    out += path;
    PutLe(&out, record.stamp.size, 8);
    PutLe(&out, static_cast<uint64_t>(record.stamp.seconds), 8);
    PutLe(&out, record.stamp.nanoseconds, 4);
    PutLe(&out, record.stamp.inode, 8);
    out.append(reinterpret_cast<const char*>(record.contentHash.data()), record.contentHash.size());
    PutLe(&out, record.modificationTime, 8);
    PutLe(&out, record.properties.size(), 4);
    out += record.properties;
  }
  return state->WriteFile(kIndexFile, out);
}

FileTime MailIndex::ChangedAt(FileTime kept, FileTime fileTime) {
  const FileTime whole = fileTime - fileTime % kTicksPerSecond;
  return whole > kept ? whole : kept - kept % kTicksPerSecond + kTicksPerSecond;
}

}  // namespace vq::lab
