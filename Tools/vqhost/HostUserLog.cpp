#include "Tools/vqhost/HostUserLog.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Platform/Siblings/SiblingSetting.h"

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

uint64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

}  // namespace

std::string UserLogTaskId(const uint8_t id[16]) {
  char text[48];
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id[3],
                id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                id[15]);
  return text;
}

UserLogItems ItemsOfTask(const std::vector<std::string>& lines, const std::string& taskIdText) {
  // time, level, kind, type, code, task id, task name, text
  enum { kLevel = 1, kKind = 2, kTaskId = 5, kText = 7 };
  UserLogItems items;
  items.read = true;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() <= kText || f[kTaskId] != taskIdText || f[kKind] != "Other") continue;
    std::string text = f[kText];
    for (size_t i = kText + 1; i < f.size(); ++i) text += " " + f[i];
    if (f[kLevel] == "Failure")
      items.failed.push_back(text);
    else if (f[kLevel] == "Information")
      items.skipped.push_back(text);
  }
  return items;
}

CHostUserLog::~CHostUserLog() {
  if (own_) {
    std::remove(path_.c_str());
    unsetenv("VQ_USER_LOG");
  }
}

void CHostUserLog::Begin() {
  path_ = VqSiblingSetting("VQ_USER_LOG", "Orlund.ini", "UserLog", "File");
  if (path_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vqhost-user-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
    own_ = true;
    setenv("VQ_USER_LOG", path_.c_str(), 1);
  }
  start_ = FileSize(path_);
}

UserLogItems CHostUserLog::End(const uint8_t taskId[16]) {
  if (path_.empty()) return UserLogItems();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return UserLogItems();
  in.seekg(static_cast<std::streamoff>(start_));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return ItemsOfTask(lines, UserLogTaskId(taskId));
}
