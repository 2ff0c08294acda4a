// The Exchange Management Shell of the lab: runs the commands that the
// server model sends and answers each as the shell would, as records of
// "Key:Value" lines, each record ended by "<->". Changes (mount state,
// file-restore permission, created objects, role assignments) go to the lab's
// state folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/Admin/ShellCommandLine.h"
#include "Platform/Lab/Lab.h"

namespace vq::admin {

// One answer: records of key and value pairs.
struct ShellRecord {
  std::vector<std::pair<std::u16string, std::u16string>> fields;
  void Add(const char16_t* key, std::u16string value) { fields.emplace_back(key, std::move(value)); }
};

// Objects removed through the shell or the management objects: their GUIDs
// are kept in the state folder, and every listing passes them over.
bool IsRemovedFromLab(const lab::Lab& lab, const std::u16string& guid);
lab::LabStatus MarkRemovedInLab(lab::Lab& lab, const std::u16string& guid);

class LabShell {
 public:
  explicit LabShell(lab::Lab* lab) : lab_(lab) {}
  // false: the command failed (error has the shell's message); records hold
  // the answer otherwise.
  bool Run(const std::u16string& line, std::vector<ShellRecord>* records, std::u16string* error);

 private:
  bool RunCommand(const ShellCommand& command, const std::vector<ShellCommand>& rest, std::vector<ShellRecord>* records,
                  std::u16string* error);
  bool GetExchangeServer(const ShellCommand& command, std::vector<ShellRecord>* records, std::u16string* error);
  bool GetStorageGroup(const ShellCommand& command, std::vector<ShellRecord>* records, std::u16string* error);
  bool GetDatabase(const ShellCommand& command, lab::DatabaseKind kind, std::vector<ShellRecord>* records,
                   std::u16string* error);
  // keep: the only fields the records need (all when null).
  bool GetMailbox(const ShellCommand& command, const std::vector<std::u16string>* keep,
                  std::vector<ShellRecord>* records, std::u16string* error);
  bool GetMailboxStatistics(const ShellCommand& command, const std::vector<ShellCommand>& filters,
                            std::vector<ShellRecord>* records, std::u16string* error);
  bool MountOrDismount(const ShellCommand& command, bool mount, std::u16string* error);
  bool SetAllowFileRestore(const ShellCommand& command, lab::DatabaseKind kind, std::u16string* error);
  bool NewStorageGroup(const ShellCommand& command, std::vector<ShellRecord>* records, std::u16string* error);
  bool NewDatabase(const ShellCommand& command, lab::DatabaseKind kind, std::vector<ShellRecord>* records,
                   std::u16string* error);
  bool EnableMailbox(const ShellCommand& command, bool connect, std::u16string* error);
  bool NewRoleAssignment(const ShellCommand& command, std::u16string* error);
  bool Remove(const ShellCommand& command, const char16_t* kind, std::u16string* error);
  bool CopyCommand(const ShellCommand& command, const std::u16string& verb, std::vector<ShellRecord>* records,
                   std::u16string* error);

  const lab::Server* FindServer(const std::u16string& key) const;
  const lab::StorageGroup* FindGroup(const std::u16string& key) const;
  const lab::Database* FindDatabase(const std::u16string& key, lab::DatabaseKind kind) const;
  const lab::Mailbox* FindMailbox(const std::u16string& key) const;
  bool IsRemoved(const std::u16string& guid) const;

  ShellRecord ServerRecord(const lab::Server& server) const;
  ShellRecord GroupRecord(const lab::StorageGroup& group) const;
  ShellRecord DatabaseRecord(const lab::Database& database, bool status) const;
  ShellRecord MailboxRecord(const lab::Mailbox& mailbox, const std::vector<std::u16string>* keep) const;

  lab::Lab* lab_;
};

}  // namespace vq::admin
