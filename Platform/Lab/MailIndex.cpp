#include "Platform/Lab/MailIndex.h"

#include <utility>

#include "Platform/Lab/IndexFileFields.h"
#include "Platform/Lab/LabText.h"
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
  bytes_.clear();
  if (!state.ReadFile(kIndexFile, &bytes_).ok()) return;
  LeReader in(bytes_);
  uint64_t count = 0;
  if (!IndexFileFields::ReadHeader(bytes_, kMailIndexMagic, &in, &count)) return;
  kept_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view path;
    KeptMailIndexRecord record;
    if (!ReadRecord(&in, &path, &record)) {
      kept_.clear();  // damaged: learned again
      return;
    }
    kept_.emplace(path, record);
  }
}

const KeptMailIndexRecord* MailIndex::Find(std::string_view path) const {
  auto it = kept_.find(path);
  return it == kept_.end() ? nullptr : &it->second;
}

std::string MailIndex::PathOf(const Message& message) {
  return ToUtf8(message.folder->mailbox->alias) + "/" + message.RelativePath();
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

LabStatus MailIndex::Save(LabState* state, size_t count, const std::function<const MailIndexRecord&(size_t)>& recordAt,
                          const std::function<void()>& afterPiece) {
  // Unchanged when every kept record was found as it was (the paths are
  // distinct, so none is left over).
  bool changed = count != kept_.size();
  for (size_t i = 0; i < count && !changed; ++i) changed = !recordAt(i).asKept;
  if (!changed) return LabStatus::Ok();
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
    IndexFileFields::WriteHeader(kMailIndexMagic, count, &out);
    std::string path;
    for (size_t i = 0; i < count; ++i) {
      const MailIndexRecord& r = recordAt(i);
      path = PathOf(*r.message);
      if (r.asKept) {
        WriteRecord(path, r.kept->stamp, r.kept->contentHash, r.kept->modificationTime, r.kept->properties, &out);
      } else {
        WriteRecord(path, r.stamp, r.message->contentHash, r.modificationTime,
                    MessageCodec::Encode(*r.message, r.headerDeliveryTime), &out);
      }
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
