#include "Platform/Lab/FolderIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Platform/Lab/IndexFileFields.h"

namespace vq::lab {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndexFile = "folder-index.bin";
constexpr uint64_t kFolderFlag = 1;
constexpr uint64_t kLinkFlag = 2;

LabStatus CannotRead(const std::string& shownAs, int error) {
  return LabStatus::Error(shownAs, "", "cannot read the folder: " + std::generic_category().message(error));
}

// Read with the system's own directory stream: every open and close of a
// descriptor waits for the others of the process (the loader lists folders
// on several threads), and this one takes no more than those two.
LabStatus ReadListing(const std::string& path, const std::string& shownAs, std::vector<ListedName>* names) {
  names->clear();
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return CannotRead(shownAs, errno);
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) {
      error = errno;
      break;
    }
    if (entry->d_name[0] == '.') continue;
    ListedName listed;
    listed.name = entry->d_name;
    unsigned char type = entry->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN && ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    listed.link = type == DT_LNK;
    // A link is followed to tell whether it leads to a folder.
    listed.folder = type == DT_DIR ||
                    (listed.link && ::fstatat(::dirfd(folder), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode));
    names->push_back(std::move(listed));
  }
  ::closedir(folder);
  if (error != 0) return CannotRead(shownAs, error);
  std::sort(names->begin(), names->end());
  return LabStatus::Ok();
}

// The clock the file system stamps its times with, so that a listing
// begun at this second is later than every change it can miss.
int64_t CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now.tv_sec;
}

bool ReadName(LeReader* in, ListedName* listed) {
  uint64_t flags = 0;
  if (!in->Text(&listed->name) || !in->Le(1, &flags)) return false;
  listed->folder = (flags & kFolderFlag) != 0;
  listed->link = (flags & kLinkFlag) != 0;
  return true;
}

// A record's fields, its names checked but left encoded.
bool ReadRecord(std::string_view bytes, LeReader* in, std::string_view* path, FolderIndex::Kept* record) {
  const size_t start = in->At();
  uint64_t listedAt = 0;
  if (!in->Text(path) || !IndexFileFields::ReadStamp(in, &record->stamp) || !in->Le(8, &listedAt) ||
      !in->Le(4, &record->nameCount) || record->nameCount > in->Left()) {
    return false;
  }
  record->listedAt = static_cast<int64_t>(listedAt);
  const size_t names = in->At();
  for (uint64_t i = 0; i < record->nameCount; ++i) {
    std::string_view name;
    uint64_t flags = 0;
    if (!in->Text(&name) || !in->Le(1, &flags)) return false;
  }
  record->names = bytes.substr(names, in->At() - names);
  record->record = bytes.substr(start, in->At() - start);
  return true;
}

}  // namespace

void FolderIndex::Open(const LabState& state) {
  kept_.clear();
  found_.clear();
  foundCount_ = 0;
  changed_ = false;
  bytes_.clear();
  if (!state.ReadFile(kIndexFile, &bytes_).ok()) return;
  LeReader in(bytes_);
  uint64_t count = 0;
  if (!IndexFileFields::ReadHeader(bytes_, kFolderIndexMagic, &in, &count)) return;
  kept_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view path;
    Kept record;
    if (!ReadRecord(bytes_, &in, &path, &record)) {
      kept_.clear();  // damaged: learned again
      return;
    }
    kept_.emplace_back(path, record);
  }
  // Written in the order of the walk, which is nearly the order of paths.
  auto byPath = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(kept_.begin(), kept_.end(), byPath)) std::stable_sort(kept_.begin(), kept_.end(), byPath);
}

LabStatus FolderIndex::List(const std::string& key, const std::string& path, const std::string& shownAs,
                            std::vector<ListedName>* names, std::vector<Found>* found) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ReadListing(path, shownAs, names);  // it names the error
  Found entry;
  entry.listed.stamp = FileStamp::Of(info);
  const FileStamp& stamp = entry.listed.stamp;
  auto kept = std::lower_bound(kept_.begin(), kept_.end(), std::string_view(key),
                               [](const auto& record, std::string_view wanted) { return record.first < wanted; });
  if (kept != kept_.end() && kept->first == key && kept->second.stamp == stamp &&
      kept->second.listedAt > stamp.seconds) {
    names->resize(static_cast<size_t>(kept->second.nameCount));
    LeReader in(kept->second.names);
    for (ListedName& listed : *names) ReadName(&in, &listed);  // checked at Open
    // What a link leads to may change without its folder changing.
    for (ListedName& listed : *names) {
      if (!listed.link) continue;
      std::error_code ignored;
      listed.folder = fs::is_directory(path + "/" + listed.name, ignored);
    }
    entry.kept = &kept->second;
    found->push_back(std::move(entry));
    return LabStatus::Ok();
  }
  entry.key = key;
  entry.listed.listedAt = CoarseNow();
  LabStatus status = ReadListing(path, shownAs, names);
  if (!status.ok()) return status;
  entry.listed.names = *names;
  found->push_back(std::move(entry));
  return LabStatus::Ok();
}

void FolderIndex::Take(std::vector<Found> found) {
  for (const Found& entry : found) {
    if (!entry.kept) changed_ = true;
  }
  foundCount_ += found.size();
  found_.push_back(std::move(found));
}

size_t FolderIndex::KeptBelow(const std::string& key) const {
  auto before = [](const auto& record, std::string_view wanted) { return record.first < wanted; };
  auto at = std::lower_bound(kept_.begin(), kept_.end(), std::string_view(key), before);
  const size_t itself = at != kept_.end() && at->first == key ? 1 : 0;
  // The paths below key run from key + "/" up to key + "0", '0' coming
  // right after '/'.
  const auto first = std::lower_bound(at, kept_.end(), std::string_view(key + "/"), before);
  const auto last = std::lower_bound(first, kept_.end(), std::string_view(key + "0"), before);
  return itself + static_cast<size_t>(last - first);
}

LabStatus FolderIndex::Save(LabState* state) {
  if (!changed_ && foundCount_ == kept_.size()) return LabStatus::Ok();
  LeWriter out;
  IndexFileFields::WriteHeader(kFolderIndexMagic, foundCount_, &out);
  for (const std::vector<Found>& list : found_) {
    for (const Found& entry : list) {
      if (entry.kept) {
        out.Bytes(entry.kept->record.data(), entry.kept->record.size());
        continue;
      }
      const FolderIndexRecord& record = entry.listed;
      out.Text(entry.key);
      IndexFileFields::WriteStamp(record.stamp, &out);
      out.Le(static_cast<uint64_t>(record.listedAt), 8);
      out.Le(record.names.size(), 4);
      for (const ListedName& listed : record.names) {
        out.Text(listed.name);
        out.Le((listed.folder ? kFolderFlag : 0) | (listed.link ? kLinkFlag : 0), 1);
      }
    }
  }
  return state->WriteFile(kIndexFile, out.out());
}

}  // namespace vq::lab
