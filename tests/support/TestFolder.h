// A temporary folder for one test, removed with everything in it when the
// test ends, unless VQ_KEEP_TEST_FILES is set (then its path is printed, so
// the files can be looked at after a failure).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Win32/WideText.h"

namespace vqtest {

class TestFolder {
 public:
  explicit TestFolder(const char* prefix = "vqtest") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TestFolder() {
    if (path_.empty()) return;
    const char* keep = std::getenv("VQ_KEEP_TEST_FILES");
    if (keep && *keep && std::string(keep) != "0") {
      std::fprintf(stderr, "kept test files in %s\n", path_.c_str());
      return;
    }
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  // The folder's path with a trailing '/', to put names after.
  std::string Slashed() const { return path_ + "/"; }
  std::u16string WideSlashed() const { return VqUtf8ToWide(Slashed()); }
  // The path of an entry below the folder.
  std::string operator/(const std::string& relativePath) const {
    return (std::filesystem::path(path_) / relativePath).string();
  }
  std::string File(const std::string& relativePath) const { return *this / relativePath; }
  // The same entry as a wide path (local paths pass the path map unchanged).
  std::u16string Wide(const std::string& relativePath) const { return VqUtf8ToWide(File(relativePath)); }

  // Writes a file below the folder, creating its parent folders.
  void Write(const std::string& relativePath, const std::string& bytes) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relativePath;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  void MakeFolder(const std::string& relativePath) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / relativePath);
  }

 private:
  std::string path_;
};

}  // namespace vqtest
