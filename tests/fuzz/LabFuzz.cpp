// The lab loader: a small generated lab whose lab.json (first byte even) or
// one message file (first byte odd) is replaced by the input.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Lab/Lab.h"
#include "Platform/Lab/MessageContent.h"
#include "tests/fuzz/SmallLab.h"

namespace {

// Feeds the lab loader one damaged file at a time. The first run generates a small lab in a
// temporary folder and keeps it for the life of the process; each input then overwrites one file
// of it, loads the lab, reads the message contents and puts the old file back. That last step
// carries the next run, which expects an intact lab around its own replaced file.
struct Base {
  std::string folder;
  std::string message;  // one .eml file of the lab
  bool ok = false;
};

const Base& TheBase() {
  static Base base = [] {
    Base b;
    char pattern[] = "/tmp/vqfuzz-lab-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return b;
    b.folder = std::string(pattern) + "/lab";
    std::string error;
    if (!vqfuzz::WriteSmallLab(b.folder, &error)) return b;
    std::error_code ec;
    // The walk stops at the first .eml found. Directory order is unspecified, so another process
    // may settle on a different message; within one process the choice stays fixed.
    for (auto it = std::filesystem::recursive_directory_iterator(b.folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".eml") {
        b.message = it->path().string();
        break;
      }
    }
    b.ok = !b.message.empty();
    return b;
  }();
  return base;
}

void ReadMessages(const vq::lab::Lab& lab, const vq::lab::Folder& folder) {
  for (const auto& message : folder.messages) {
    vq::lab::MessageContent content;
    (void)lab.ReadMessageContent(*message, &content);
  }
  for (const auto& child : folder.children) ReadMessages(lab, *child);
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Base& base = TheBase();
  if (!base.ok || size == 0) return 0;
  const std::string target = data[0] % 2 == 0 ? base.folder + "/lab.json" : base.message;
  // The old content must be in memory before WriteFile truncates the target. An input of one byte,
  // say 0x02, leaves lab.json empty.
  std::ifstream keep(target, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(keep)), std::istreambuf_iterator<char>());
  WriteFile(target, data + 1, size - 1);
  std::unique_ptr<vq::lab::Lab> lab;
  vq::lab::Lab::Options options;
  // The state path lies beside the lab folder, not inside it.
  options.statePath = base.folder + ".state";
  if (vq::lab::Lab::Load(base.folder, options, &lab).ok() && lab) {
    // Message contents are read on demand: read each one's.
    for (const vq::lab::Mailbox* mailbox : lab->Mailboxes())
      if (mailbox->root) ReadMessages(*lab, *mailbox->root);
  }
  WriteFile(target, reinterpret_cast<const uint8_t*>(original.data()), original.size());
  return 0;
}
