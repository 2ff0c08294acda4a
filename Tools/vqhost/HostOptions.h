// The command line of the host stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostOptions {
  std::string taskName = "Exchange backup";
  std::string taskId;  // GUID text; empty: derived from the task name
  std::string imagePath;
  uint8_t backupType = 0;   // 0 full, 1 incremental, 2 differential
  uint8_t compression = 1;  // 0 none, 1-3 normal, 4-6 medium, 7+ high
  uint8_t encryption = 0;   // encryption model; 0: not encrypted
  uint8_t mediaType = 0;
  uint32_t taskOrigin = 14;  // a single task
  bool unattended = false;
  bool check = false;
  uint32_t volumeSizeMb = 0;
  uint32_t speedLimitKb = 0;
  std::string email;
  std::string adminUser;
  bool askAdminPassword = false;
  std::string passwordEnv = "VQ_IMAGE_PASSWORD";
  std::string adminPasswordEnv = "VQ_ADMIN_PASSWORD";
  std::vector<std::string> selected;
  std::string malform;   // test interface: "short", "length" or "header"
  std::string cancelAt;  // test interface: cancel at the first step text holding it
  bool quiet = false;
  bool verbose = false;
  bool help = false;
};

// Parses argv; false with a message in error for a bad command line.
bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error);
// The text of --help.
std::string HostUsage();
// The 16 bytes of a GUID text ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}",
// braces optional) in the memory order of a GUID; false when malformed.
bool ParseGuid(const std::string& text, uint8_t out[16]);
// A stable task id for a task name, so that tasks of different names keep
// their images apart.
void TaskIdFromName(const std::string& name, uint8_t out[16]);
