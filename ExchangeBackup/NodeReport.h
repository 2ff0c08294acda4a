// What the node walk tells the user about its items: a failure line in the
// user log (and a step text) for each mailbox, folder or message that was
// not backed up and for a selected path that reached nothing, and a step text as each storage group, database and
// mailbox begins.
#pragma once

#include <cstdint>

#include "ExchangeBackup/VQError.h"

class CNodeReport {
 public:
  enum ItemKind : uint32_t { kMailbox = 0, kFolder = 1, kMessage = 2, kDuplicateMailbox = 3, kSelection = 4 };
  // For a non-null name that leaves room for the text, with the step
  // reporter present: the failure line with code when the user log is
  // active, and the step text when step texts are on. Every kind but the
  // selection counts one failed item of the task (CBackupStatInfo).
  static void Report(ItemKind kind, const char16_t* name, vq::ErrorCode code);
  // A mailbox that is not a user mailbox, or a database or storage group of
  // the server that the server's model leaves out (name followed by the
  // reason): an information line in the user log and in the diagnostic log,
  // so that nothing is left out unnoticed.
  enum SkipKind : uint32_t { kSkippedMailbox = 0, kSkippedDatabase = 1, kSkippedStorageGroup = 2 };
  static void Skipped(SkipKind kind, const char16_t* name);
};

class CStepInfoWriter {
 public:
  enum Level : uint32_t { kStorageGroup = 1, kMailStore = 2, kMailbox = 3 };
  // The step text of the level for name, when step texts are on.
  static void Write(uint32_t level, const char16_t* name);
};
