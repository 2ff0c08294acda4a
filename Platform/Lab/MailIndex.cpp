#include "Platform/Lab/MailIndex.h"

#include <utility>

#include "Platform/Lab/IndexFileFields.h"
#include "Platform/Lab/MessageCodec.h"

namespace vq::lab {

namespace {

constexpr const char* kIndexFile = "mail-index.bin";
constexpr FileTime kTicksPerSecond = 10000000;

bool ReadRecord(LeReader* in, std::string_view* path, KeptMailIndexRecord* record) {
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
  keptFound_ = 0;
  bytes_.clear();
  if (!state.ReadFile(kIndexFile, &bytes_).ok()) return;
  LeReader in(bytes_);
  uint64_t count = 0;
  if (!IndexFileFields::ReadHeader(bytes_, kMailIndexMagic, &in, &count)) return;
  kept_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view path;
    Kept kept;
    if (!ReadRecord(&in, &path, &kept.record)) {
      kept_.clear();  // damaged: learned again
      return;
    }
    kept_.emplace(path, kept);
  }
}

const KeptMailIndexRecord* MailIndex::Find(const std::string& path) const {
  auto it = kept_.find(path);
  return it == kept_.end() ? nullptr : &it->second.record;
}

void MailIndex::Put(const std::string& path, MailIndexRecord record) {
  auto it = kept_.find(path);
  if (it == kept_.end() || !(it->second.record.stamp == record.stamp) ||
      it->second.record.contentHash != record.contentHash ||
      it->second.record.modificationTime != record.modificationTime || record.message ||
      it->second.record.properties != record.properties) {
    changed_ = true;
  }
  if (it != kept_.end() && it->second.found) {
    it->second.found = false;
    --keptFound_;
  }
  found_[path] = std::move(record);
}

void MailIndex::Keep(const std::string& path) {
  auto it = kept_.find(path);
  if (it == kept_.end() || it->second.found) return;
  it->second.found = true;
  ++keptFound_;
  found_.erase(path);
}

namespace {

void WriteRecord(std::string_view path, const FileStamp& stamp, const Md5Digest& contentHash, FileTime modificationTime,
                 std::string_view properties, LeWriter* out) {
  out->Text(path);
  IndexFileFields::WriteStamp(stamp, out);
  out->Bytes(contentHash.data(), contentHash.size());
  out->Le(modificationTime, 8);
  out->Text(properties);
}

}  // namespace

LabStatus MailIndex::Save(LabState* state, const std::function<void()>& afterPiece) {
  const size_t records = found_.size() + keptFound_;
  if (!changed_ && records == kept_.size()) return LabStatus::Ok();
  // A large lab's index runs to megabytes: it goes out in pieces, so that
  // neither it nor the heap's memory of a block that size stays with the
  // process.
  return state->WriteFileInPieces(kIndexFile, [&](const LabState::PieceSink& sink) {
    constexpr size_t kPiece = 32 * 1024;
    LeWriter out;
    const auto flush = [&](size_t atLeast) {
      if (out.out().size() < atLeast) return;
      sink(out.out());
      out.out().clear();
      if (afterPiece) afterPiece();
    };
    IndexFileFields::WriteHeader(kMailIndexMagic, records, &out);
    for (const auto& [path, kept] : kept_) {
      const KeptMailIndexRecord& r = kept.record;
      if (kept.found) WriteRecord(path, r.stamp, r.contentHash, r.modificationTime, r.properties, &out);
      flush(kPiece);
    }
    for (const auto& [path, r] : found_) {
      const std::string encoded = r.message ? MessageCodec::Encode(*r.message, r.headerDeliveryTime) : std::string();
      WriteRecord(path, r.stamp, r.contentHash, r.modificationTime,
                  r.message ? std::string_view(encoded) : std::string_view(r.properties), &out);
      flush(kPiece);
    }
    flush(1);
  });
}

FileTime MailIndex::ChangedAt(FileTime kept, FileTime fileTime) {
  const FileTime whole = fileTime - fileTime % kTicksPerSecond;
  return whole > kept ? whole : kept - kept % kTicksPerSecond + kTicksPerSecond;
}

}  // namespace vq::lab
