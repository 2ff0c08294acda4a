#include "tests/support/SourceTree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace vqtest {

std::string SourceDir() {
  const char* source = std::getenv("VQ_SOURCE_DIR");
  return source != nullptr && *source != '\0' ? source : VQ_TEST_SOURCE_DIR;
}

std::string SourcePath(const std::string& relative) { return (fs::path(SourceDir()) / relative).string(); }

std::string BundledLabPath() { return fs::canonical(SourcePath("lab")).string(); }

std::string BundledLabJson() {
  std::ifstream in(BundledLabPath() + "/lab.json", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CopyBundledLab(const std::string& destination) {
  fs::create_directories(fs::path(destination).parent_path());
  fs::copy(BundledLabPath(), destination, fs::copy_options::recursive);
}

void LinkBundledLabMail(const std::string& destination) {
  const fs::path source = BundledLabPath();
  fs::create_directories(fs::path(destination) / "mail");
  for (const auto& entry : fs::directory_iterator(source)) {
    const fs::path name = entry.path().filename();
    if (name == "lab.json" || name == "mail") continue;
    fs::create_symlink(entry.path(), fs::path(destination) / name);
  }
  for (const auto& mailbox : fs::directory_iterator(source / "mail")) {
    fs::create_directory_symlink(mailbox.path(), fs::path(destination) / "mail" / mailbox.path().filename());
  }
}

}  // namespace vqtest
