// The image folder as the host sees it: checked before a task starts, and
// its volume files of the task compared before and after the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The folder an --image path names ("/srv/img/" or an existing folder: the
// path itself; else the folder of the file), checked for a task to write
// into. Empty when it will do, else the sentence naming what is wrong.
// Paths the plug-in maps itself (drive letters, "\\server\share",
// "Cloud\") are left to it.
std::string CheckImageFolder(const std::string& imagePath);

// The task's volume files in the folder of the image path.
struct TaskVolumes {
  std::map<std::string, uint64_t> sizes;  // path to size
  std::string lastFinished;               // the volume that ends the newest backup
};
TaskVolumes ReadTaskVolumes(const std::string& imagePath, const uint8_t taskId[16]);

// What a run added to the task's volumes: the bytes by which they grew and
// how many files were new or grew.
struct WrittenVolumes {
  uint64_t bytes = 0;
  uint32_t files = 0;
};
WrittenVolumes CompareVolumes(const TaskVolumes& before, const TaskVolumes& after);

// The folder of the image path, with a separator at its end (empty for a
// path the plug-in maps itself or one without a folder).
std::string ImageFolderOfPath(const std::string& imagePath);
