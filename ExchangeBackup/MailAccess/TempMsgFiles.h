// The names of the mail layer's temporary files: the .msg files that a save
// or a restore writes before it reads them, and the message buffer's swap
// files. Each is the temporary folder followed by
// "vqmsg-<process id>-<owner's address>", so that the files of a process
// that ended before it could remove them (killed during a save) are known
// by the next process and removed when it starts.
#pragma once

#include <string>

class TempMsgFiles {
 public:
  // The path for owner in this process (at most 520 characters).
  static std::u16string PathFor(const void* owner);
  // Removes from the temporary folder the files of processes that are gone;
  // the number removed. Files of live processes (or of processes this one
  // cannot see) and every other file are kept.
  static int RemoveOrphans();
  // RemoveOrphans, once per process.
  static void RemoveOrphansOnce();
};
