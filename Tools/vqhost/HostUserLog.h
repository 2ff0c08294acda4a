// The task's user log as the host reads it back after a run: the lines the
// task wrote for its failed items and for the items it passed over.
//
// The log is the Orlund module's file (VQ_USER_LOG, else Orlund.ini beside
// the modules). When neither names one, the host gives the task a file of
// its own for the run (and removes it afterwards), so that the summary can
// name what failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UserLogItems {
  std::vector<std::string> failed;  // failure lines (mailboxes, folders, messages, the image check)
  // Information lines of items passed over (the result of a backup copy,
  // the only other such line, never comes: the host sets no copy).
  std::vector<std::string> skipped;
  bool read = false;  // false: no user log could be read
};

// Picks out the items of one task (its id as the log writes it, e.g.
// "{B8961C14-B619-2507-7B61-02EDF748E1AA}") from user-log lines.
UserLogItems ItemsOfTask(const std::vector<std::string>& lines, const std::string& taskIdText);

// The task id as the user log writes it.
std::string UserLogTaskId(const uint8_t taskId[16]);

class CHostUserLog {
 public:
  CHostUserLog() = default;
  ~CHostUserLog();
  CHostUserLog(const CHostUserLog&) = delete;
  CHostUserLog& operator=(const CHostUserLog&) = delete;

  // Before the run: finds (or provides) the log and remembers where it ends.
  void Begin();
  // After the run: the lines written since Begin for the task.
  UserLogItems End(const uint8_t taskId[16]);

 private:
  std::string path_;
  uint64_t start_ = 0;
  bool own_ = false;
};
