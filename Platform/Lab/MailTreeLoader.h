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
#include <vector>

#include "Platform/Lab/FolderIndex.h"
#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/LabState.h"
#include "Platform/Lab/LabStatus.h"
#include "Platform/Lab/MailIndex.h"

namespace vq::lab {

class MailTreeLoader {
 public:
  // state: where the mail index and the folder listings are kept
  // (MailIndex.h, FolderIndex.h); keepIndex false: they are read but not
  // written.
  // threads: how many read and parse the message files (0: as many as the
  // machine runs at once); the model is the same for any number.
  MailTreeLoader(std::string labPath, LabState* state, bool keepIndex, unsigned threads = 0);

  LabStatus Load(Organisation* org);
  // The messages are made in arena (null: on the heap) by whichever thread
  // reads them, so that the workers' heaps keep only their scratch.
  void SetModelArena(ModelArena* arena) { arena_ = arena; }

 private:
  struct PendingMessage;
  // What the walk of one mailbox's folders found; the mailboxes are walked
  // on several threads, each into a walk of its own.
  struct Walk {
    Mailbox* mailbox = nullptr;
    Folder* root = nullptr;  // null: nothing to walk
    LabStatus status;
    std::vector<PendingMessage> messages;
    std::vector<FolderIndex::Found> folders;
  };
  LabStatus LoadMailboxes(Organisation* org);
  LabStatus LoadFolder(Folder* folder, Walk* walk) const;
  LabStatus ReadFolderJson(Folder* folder, const std::string& file) const;
  // A message is listed in its folder's order while the folders are walked;
  // its file is read afterwards, the files on several threads at once. What
  // is kept of it until the index is written is its record.
  struct PendingMessage {
    Message* message = nullptr;
    MailIndexRecord record;  // record.message: the message
  };
  void ListMessage(Folder* folder, const std::string& fileName, Walk* walk) const;
  void ReadMessage(PendingMessage* pending) const;
  static void FinishMessage(PendingMessage* pending);
  static void SetModificationTime(const KeptMailIndexRecord* kept, FileTime fileTime, Message* message,
                                  MailIndexRecord* record);
  static void Place(Folder* folder, const std::string& fileName, Message* message);
  static void MarkUnreadable(const LabStatus& status, Message* message);

  std::string labPath_;
  LabState* state_;
  bool keepIndex_;
  unsigned threads_;
  ModelArena* arena_ = nullptr;
  MailIndex index_;
  FolderIndex folders_;
  // The walks' messages, in listing order, where the walks hold them.
  std::vector<Walk> walks_;
  std::vector<PendingMessage*> pending_;
};

}  // namespace vq::lab
