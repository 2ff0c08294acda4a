// Builds the folder trees of the lab's mailboxes from the mail folder:
//   mail/<alias>/                 the mailbox's IPM subtree (its root folder)
//   mail/<alias>/<name>/...       folders, nested to any depth
//   .../<file>.eml                one message each
//   .../folder.json               optional folder properties:
//                                 {"displayName": text, "containerClass": text or null, "comment": text}
// Names starting with '.' are ignored; any other file is an error, as is a
// folder below mail/ that no mailbox of lab.json owns, and a valid mailbox
// without its folder. Folders and messages are ordered by their names on disk.
#pragma once

#include <string>

#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/LabState.h"
#include "Platform/Lab/LabStatus.h"
#include "Platform/Lab/MailIndex.h"

namespace vq::lab {

class MailTreeLoader {
 public:
  // state: where the mail index is kept (MailIndex.h); keepIndex false:
  // it is read but not written.
  MailTreeLoader(std::string labPath, LabState* state, bool keepIndex);

  LabStatus Load(Organisation* org);

 private:
  LabStatus LoadMailboxes(Organisation* org);
  LabStatus LoadFolder(Mailbox* mailbox, Folder* folder);
  LabStatus ReadFolderJson(Folder* folder, const std::string& file);
  LabStatus LoadMessage(Folder* folder, const std::string& fileName);
  static void SetModificationTime(const KeptMailIndexRecord* kept, FileTime fileTime, Message* message,
                                  MailIndexRecord* record);
  static void Place(Folder* folder, const std::string& fileName, Message* message);
  static void MarkUnreadable(const LabStatus& status, Message* message);

  std::string labPath_;
  LabState* state_;
  bool keepIndex_;
  MailIndex index_;
};

}  // namespace vq::lab
