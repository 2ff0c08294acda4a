// The summary a task's run ends with: what the host saw of it, from the
// image folder, the image itself, the user log and its own clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageContents {
  bool read = false;  // false: the image could not be opened
  uint32_t mailboxes = 0;
  uint32_t folders = 0;
  uint32_t messages = 0;
};

// Counts the mailbox, folder and message nodes of the newest backup of the
// chain whose last volume is lastVolume.
ImageContents ReadImageContents(const std::string& lastVolume, const std::u16string& password);

struct TaskSummary {
  std::string mappedImagePath;  // set when the plug-in maps the image path: the folder is not read
  std::string imageFile;        // the volume that ends the newest backup; empty: none written
  uint64_t durationMs = 0;
  ImageContents contents;
  uint64_t bytesWritten = 0;
  uint32_t filesWritten = 0;
  bool userLogRead = false;
  std::vector<std::string> failed;
  std::vector<std::string> skipped;
};

// The summary's lines, each ending with a line break.
std::string SummaryText(const TaskSummary& summary);
