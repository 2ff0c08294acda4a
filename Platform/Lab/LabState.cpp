#include "Platform/Lab/LabState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "Platform/Lab/WholeFile.h"
#include "Platform/Win32/PrivateFile.h"

namespace vq::lab {

namespace fs = std::filesystem;

namespace {

// Holds an exclusive lock of the state folder's lock file.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kVqPrivateFileMode);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string DocumentPath(const std::string& name) { return name + ".json"; }

}  // namespace

LabState::LabState(std::string folder)
    : folder_(std::move(folder)), documents_(std::make_shared<StateDocumentCache>(folder_)) {}

// Walks the parts between slashes and refuses those that could leave the folder or name it
// ambiguously. "mail/../x" fails at its second part.
LabStatus LabState::CheckPath(const std::string& relativePath) const {
  if (relativePath.empty() || relativePath[0] == '/') {
    return LabStatus::Error(folder_, relativePath, "not a relative path");
  }
  size_t start = 0;
  // The <= lets a trailing slash be seen: for "a/" the second round starts at 2, the size, and
  // finds an empty part. For "a" start becomes 2, past the size 1, and the loop ends.
  while (start <= relativePath.size()) {
    size_t slash = relativePath.find('/', start);
    if (slash == std::string::npos) slash = relativePath.size();
    const std::string part = relativePath.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") {
      return LabStatus::Error(folder_, relativePath, "a path part is empty, \".\" or \"..\"");
    }
    start = slash + 1;
  }
  return LabStatus::Ok();
}

LabStatus LabState::Read(const std::string& name, nlohmann::json* document) const {
  const std::string path = folder_ + "/" + DocumentPath(name);
  const bool checked = CheckPath(DocumentPath(name)).ok();
  if (checked && documents_->FindWatched(path, document)) return LabStatus::Ok();
  const uint64_t begun = checked ? documents_->Begin() : 0;
  StateDocumentCache::Stamp stamp;
  const bool stamped = checked && StateDocumentCache::StampOf(path, &stamp);
  if (stamped && documents_->Find(path, stamp, document)) return LabStatus::Ok();
  std::string text;
  LabStatus status = ReadFile(DocumentPath(name), &text);
  if (!status.ok()) {
    std::error_code error;
    if (!fs::exists(folder_ + "/" + DocumentPath(name), error)) {
      *document = nlohmann::json::object();
      if (checked) documents_->PutMissing(path, begun);
      return LabStatus::Ok();
    }
    return status;
  }
  try {
    *document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return LabStatus::Error(folder_ + "/" + DocumentPath(name), "", std::string("malformed JSON: ") + e.what());
  }
  if (!document->is_object()) {
    return LabStatus::Error(folder_ + "/" + DocumentPath(name), "", "not a JSON object");
  }
  // Kept only when the file read is the one stamped.
  StateDocumentCache::Stamp after;
  if (stamped && StateDocumentCache::StampOf(path, &after) && after == stamp) {
    documents_->Put(path, stamp, *document, begun);
  }
  return LabStatus::Ok();
}

LabStatus LabState::Update(const std::string& name, const std::function<void(nlohmann::json&)>& change) {
  LabStatus status = CheckPath(DocumentPath(name));
  if (!status.ok()) return status;
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return LabStatus::Error(folder_, "", "cannot create the state folder: " + error.message());
  FolderLock lock(folder_);
  if (!lock.ok()) return LabStatus::Error(folder_, ".lock", std::string("cannot lock: ") + std::strerror(errno));
  nlohmann::json document;
  status = Read(name, &document);
  if (!status.ok()) return status;
  change(document);
  const std::string text = document.dump(2) + "\n";
  return WriteAtomically(DocumentPath(name), [&](const PieceSink& sink) { sink(text); });
}

LabStatus LabState::WriteAtomically(const std::string& relativePath,
                                    const std::function<void(const PieceSink&)>& write) {
  const std::string path = folder_ + "/" + relativePath;
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) return LabStatus::Error(path, "", "cannot create the folder: " + error.message());
  const std::string aside = path + ".new." + std::to_string(::getpid());
  {
    // Made for its owner first: the stream keeps the mode of the file.
    std::FILE* made = VqOpenPrivateFile(aside, "wb");
    if (made != nullptr) std::fclose(made);
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    write([&out](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
    out.flush();
    if (!out) {
      fs::remove(aside, error);
      return LabStatus::Error(path, "", "cannot be written");
    }
  }
  fs::rename(aside, path, error);
  if (error) {
    fs::remove(aside, error);
    return LabStatus::Error(path, "", "cannot be replaced");
  }
  return LabStatus::Ok();
}

LabStatus LabState::WriteFile(const std::string& relativePath, const std::string& bytes) {
  LabStatus status = CheckPath(relativePath);
  if (!status.ok()) return status;
  return WriteAtomically(relativePath, [&bytes](const PieceSink& sink) { sink(bytes); });
}

LabStatus LabState::WriteFileInPieces(const std::string& relativePath,
                                      const std::function<void(const PieceSink&)>& write) {
  LabStatus status = CheckPath(relativePath);
  if (!status.ok()) return status;
  return WriteAtomically(relativePath, write);
}

LabStatus LabState::ReadFile(const std::string& relativePath, std::string* bytes) const {
  LabStatus status = CheckPath(relativePath);
  if (!status.ok()) return status;
  const std::string path = folder_ + "/" + relativePath;
  if (!WholeFile::Read(path, bytes)) return LabStatus::Error(path, "", "cannot be read");
  return LabStatus::Ok();
}

LabStatus LabState::RemoveFile(const std::string& relativePath) {
  LabStatus status = CheckPath(relativePath);
  if (!status.ok()) return status;
  std::error_code error;
  // Removing a file that does not exist sets no error and counts as success.
  fs::remove(folder_ + "/" + relativePath, error);
  if (error) return LabStatus::Error(folder_ + "/" + relativePath, "", "cannot be removed: " + error.message());
  return LabStatus::Ok();
}

// Gives bare names, subfolders included, in sorted order; an empty relativeFolder means the state
// folder itself, and a missing folder gives an empty list.
LabStatus LabState::ListFiles(const std::string& relativeFolder, std::vector<std::string>* names) const {
  names->clear();
  std::string path = folder_;
  if (!relativeFolder.empty()) {
    LabStatus status = CheckPath(relativeFolder);
    if (!status.ok()) return status;
    path += "/" + relativeFolder;
  }
  std::error_code error;
  if (!fs::is_directory(path, error)) return LabStatus::Ok();
  for (fs::directory_iterator it(path, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Leaves out the lock file and side files of writes that are unfinished or were cut short.
    if (!name.empty() && name[0] != '.' && name.find(".new.") == std::string::npos) names->push_back(name);
  }
  if (error) return LabStatus::Error(path, "", "cannot read the folder: " + error.message());
  std::sort(names->begin(), names->end());
  return LabStatus::Ok();
}

LabStatus LabState::Clear() {
  std::error_code error;
  if (!fs::exists(folder_, error)) return LabStatus::Ok();
  FolderLock lock(folder_);
  for (fs::directory_iterator it(folder_, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    // The lock file stays: were it deleted, a later caller would lock a new file while others
    // still hold or await the old one.
    if (it->path().filename() == ".lock") continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
    if (removeError) return LabStatus::Error(it->path().string(), "", "cannot be removed: " + removeError.message());
  }
  if (error) return LabStatus::Error(folder_, "", "cannot read the folder: " + error.message());
  return LabStatus::Ok();
}

}  // namespace vq::lab
