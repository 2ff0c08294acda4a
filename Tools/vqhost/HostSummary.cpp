#include "Tools/vqhost/HostSummary.h"

#include <cstdio>

#include "Tools/imagereader/ImageBrowser.h"
#include "Tools/imagereader/VolumeFolder.h"

namespace {

// Node kinds of the image's tree (ExchangeBackup/NodeBackup.h).
constexpr uint32_t kMailboxNode = 6, kFolderNode = 9, kMessageNode = 10;

std::string Duration(uint64_t ms) {
  const uint64_t seconds = ms / 1000;
  char text[48];
  if (seconds >= 60) {
    std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void List(const char* title, const std::vector<std::string>& items, std::string* out) {
  *out += std::string(title) + ": " + std::to_string(items.size()) + "\n";
  for (const std::string& item : items) *out += "  " + item + "\n";
}

}  // namespace

ImageContents ReadImageContents(const std::string& lastVolume, const std::u16string& password) {
  ImageContents contents;
  VolumeFolder folder;
  std::string error;
  if (lastVolume.empty() || !folder.Scan(lastVolume, &error)) return contents;
  ImageBrowser browser;
  if (browser.Open(folder, -1, password) != 0) return contents;
  const vq::ErrorCode rc = browser.Walk([&contents](const BrowseNode& node, int) {
    if (node.kind == kMailboxNode)
      ++contents.mailboxes;
    else if (node.kind == kFolderNode)
      ++contents.folders;
    else if (node.kind == kMessageNode)
      ++contents.messages;
    return true;
  });
  contents.read = rc == 0;
  return contents;
}

std::string SummaryText(const TaskSummary& s) {
  std::string out = "Summary:\n";
  if (!s.mappedImagePath.empty()) {
    out += "Image file: in " + s.mappedImagePath + " (a path the plug-in maps; not read by the host)\n";
  } else {
    out += "Image file: " + (s.imageFile.empty() ? std::string("none written") : s.imageFile) + "\n";
  }
  out += "Duration: " + Duration(s.durationMs) + "\n";
  if (!s.mappedImagePath.empty()) {
    out += "Backed up: unknown\nBytes written: unknown\n";
  } else if (s.imageFile.empty()) {
    out += "Backed up: nothing\n";
  } else if (s.contents.read) {
    out += "Backed up: " + Count(s.contents.mailboxes, "mailbox", "mailboxes") + ", " +
           Count(s.contents.folders, "folder", "folders") + ", " + Count(s.contents.messages, "message", "messages") +
           "\n";
  } else {
    out += "Backed up: unknown (the image could not be read)\n";
  }
  if (s.mappedImagePath.empty()) {
    out += "Bytes written: " + std::to_string(s.bytesWritten) + " (" +
           Count(s.filesWritten, "image file", "image files") + ")\n";
  }
  if (!s.userLogRead) {
    out += "Failed and skipped items: unknown (the user log could not be read)\n";
    return out;
  }
  List("Failed", s.failed, &out);
  List("Skipped", s.skipped, &out);
  return out;
}
