#include "Platform/Lab/MailTreeLoader.h"

#include <malloc.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "Platform/Lab/EmlParser.h"
#include "Platform/Lab/JsonFields.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/LabTime.h"
#include "Platform/Lab/MessageCodec.h"
#include "Platform/Lab/WholeFile.h"
#include "Platform/Lab/WorkerPool.h"

namespace vq::lab {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMailFolder = "mail";

bool EndsWithEml(const std::string& name) {
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".eml";
}

// Mailbox databases can hang below a storage group or directly below the server, so both paths are
// walked.
void ForEachMailbox(Organisation* org, const std::function<void(Mailbox*)>& visit) {
  for (const auto& server : org->servers) {
    for (const auto& sg : server->storageGroups) {
      for (const auto& db : sg->databases) {
        for (const auto& mb : db->mailboxes) visit(mb.get());
      }
    }
    for (const auto& db : server->databases) {
      for (const auto& mb : db->mailboxes) visit(mb.get());
    }
  }
}

// True when the folder at path is a link that leads to itself or to one of
// the folders above it, which would make the tree endless.
bool LinksBackUp(const std::string& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return false;
  // Both paths are resolved to real locations before they are compared, and a path that cannot be
  // resolved counts as no loop.
  const fs::path target = fs::canonical(path, error);
  if (error) return false;
  const fs::path parent = fs::canonical(fs::path(path).parent_path(), error);
  if (error) return false;
  // Climbs from the real parent up to the file system root, which is its own parent path. For a
  // link in /lab/mail/ann that leads to /lab, the climb passes /lab/mail/ann and /lab/mail and
  // then matches.
  for (fs::path above = parent;; above = above.parent_path()) {
    if (above == target) return true;
    if (above == above.parent_path()) return false;
  }
}

}  // namespace

MailTreeLoader::MailTreeLoader(std::string labPath, LabState* state, bool keepIndex, unsigned threads)
    : labPath_(std::move(labPath)), state_(state), keepIndex_(keepIndex), threads_(threads) {}

LabStatus MailTreeLoader::Load(Organisation* org) {
  index_.Open(*state_);
  folders_.Open(*state_);
  pending_.clear();
  LabStatus status = LoadMailboxes(org);
  if (!status.ok()) return status;
  // Each job fills its own message and record; the index is only looked at
  // meanwhile.
  WorkerPool(threads_).Run(pending_.size(), [this](size_t i) {
    ReadMessage(pending_[i]);
    FinishMessage(pending_[i]);
  });
  // The workers' heaps keep what their file buffers and parses took; handed
  // back here, it does not add to what the rest of the process holds. So do
  // the pages of the messages made so far.
  ::malloc_trim(0);
  if (arena_) arena_->Release();
  if (keepIndex_) {
    // The records are encoded from the messages, in listing order.
    index_.Save(
        state_, pending_.size(), [this](size_t i) -> const MailIndexRecord& { return pending_[i]->record; },
        [this] {
          if (arena_) arena_->Release();
        });
    folders_.Save(state_);
  }
  pending_.clear();
  walks_.clear();
  return status;
}

LabStatus MailTreeLoader::LoadMailboxes(Organisation* org) {
  std::map<std::string, Mailbox*> byAlias;
  ForEachMailbox(org, [&](Mailbox* mb) { byAlias[ToUtf8(mb->alias)] = mb; });

  const std::string mailPath = labPath_ + "/" + kMailFolder;
  std::error_code error;
  std::vector<ListedName> names;
  std::vector<FolderIndex::Found> topFound;
  if (fs::is_directory(mailPath, error)) {
    LabStatus status = folders_.List(kMailFolder, mailPath, kMailFolder, &names, &topFound);
    if (!status.ok()) return status;
  }
  folders_.Take(std::move(topFound));
  for (const ListedName& listed : names) {
    const std::string shown = std::string(kMailFolder) + "/" + listed.name;
    auto it = byAlias.find(listed.name);
    if (it == byAlias.end()) {
      return LabStatus::Error(shown, "", "no mailbox of lab.json has the alias " + listed.name);
    }
    if (!listed.folder) {
      return LabStatus::Error(shown, "", "a mailbox's mail is a folder, not a file");
    }
  }
  std::vector<Walk>& walks = walks_;
  walks.clear();
  walks.reserve(byAlias.size());
  for (auto& [alias, mailbox] : byAlias) {
    Walk walk;
    walk.mailbox = mailbox;
    ListedName wanted;
    wanted.name = alias;
    if (!std::binary_search(names.begin(), names.end(), wanted)) {
      if (mailbox->valid) {
        walk.status = LabStatus::Error(std::string(kMailFolder) + "/" + alias, "",
                                       "mailbox folder missing for the mailbox " + alias + " of lab.json");
      }
      walks.push_back(std::move(walk));
      continue;
    }
    auto root = std::make_unique<Folder>();
    root->mailbox = mailbox;
    root->displayName = u"Top of Information Store";
    root->rootPath = mailPath + "/" + alias;
    root->entryId = MakeEntryId(mailbox->guid, EntryKind::kFolder, "");
    walk.root = root.get();
    mailbox->root = std::move(root);
    walks.push_back(std::move(walk));
  }
  // Each walk fills its own mailbox's tree; the index is only looked at.
  WorkerPool(threads_).Run(walks.size(), [&](size_t i) {
    Walk& walk = walks[i];
    if (!walk.root) return;
    // Room for as many folders as the mailbox had at the last load.
    walk.folders.reserve(folders_.KeptBelow(std::string(kMailFolder) + "/" + ToUtf8(walk.mailbox->alias)));
    walk.status = LoadFolder(walk.root, &walk);
  });
  // The first mailbox in order that fails names the error, as one walk
  // after the other would.
  size_t messages = 0;
  for (Walk& walk : walks) {
    if (!walk.status.ok()) return walk.status;
    messages += walk.messages.size();
  }
  pending_.reserve(messages);
  folders_.Reserve(walks.size());
  for (Walk& walk : walks) {
    folders_.Take(std::move(walk.folders));
    for (PendingMessage& pending : walk.messages) pending_.push_back(&pending);
  }
  return LabStatus::Ok();
}

LabStatus MailTreeLoader::LoadFolder(Folder* folder, Walk* walk) const {
  Mailbox* mailbox = walk->mailbox;
  const std::string shown = std::string(kMailFolder) + "/" + ToUtf8(mailbox->alias) +
                            (folder->relativePath.empty() ? "" : "/" + folder->relativePath);
  std::vector<ListedName> names;
  const std::string folderPath = folder->FolderPath();
  LabStatus status = folders_.List(shown, folderPath, shown, &names, &walk->folders);
  if (!status.ok()) return status;
  for (const ListedName& listed : names) {
    const std::string& name = listed.name;
    if (listed.folder) {
      if (listed.link && LinksBackUp(folderPath + "/" + name)) {
        return LabStatus::Error(shown + "/" + name, "", "a link back to one of its own parent folders");
      }
      auto child = std::make_unique<Folder>();
      child->mailbox = mailbox;
      child->parent = folder;
      child->displayName = ToUtf16(name);
      child->relativePath = folder->relativePath.empty() ? name : folder->relativePath + "/" + name;
      child->entryId = MakeEntryId(mailbox->guid, EntryKind::kFolder, child->relativePath);
      // Its folder.json (its name) is read where its own listing shows it:
      // no look for the file in every folder.
      status = LoadFolder(child.get(), walk);
      if (!status.ok()) return status;
      for (const auto& sibling : folder->children) {
        if (EqualsNoCase(sibling->displayName, child->displayName)) {
          return LabStatus::Error(shown + "/" + name, "",
                                  "two folders named " + ToUtf8(child->displayName) +
                                      " in one parent (names compare without regard to case)");
        }
      }
      folder->children.push_back(std::move(child));
    } else if (name == "folder.json") {
      status = ReadFolderJson(folder, shown + "/" + name);
      if (!status.ok()) return status;
    } else if (EndsWithEml(name)) {
      ListMessage(folder, name, walk);
    } else {
      return LabStatus::Error(shown + "/" + name, "", "neither a folder, a message (.eml) nor folder.json");
    }
  }
  return LabStatus::Ok();
}

LabStatus MailTreeLoader::ReadFolderJson(Folder* folder, const std::string& file) const {
  std::string text;
  if (!WholeFile::Read(labPath_ + "/" + file, &text)) return LabStatus::Error(file, "", "cannot be read");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return LabStatus::Error(file, "", std::string("malformed JSON: ") + e.what());
  }
  JsonFields fields(json, file);
  fields.AllowOnly({"displayName", "containerClass", "comment"});
  folder->displayName = fields.Text("displayName", false, folder->displayName);
  if (fields.json().is_object() && fields.json().contains("containerClass") &&
      fields.json()["containerClass"].is_null()) {
    folder->hasContainerClass = false;
    folder->containerClass = std::u16string();
  } else {
    folder->containerClass = fields.Text("containerClass", false, folder->containerClass.str());
  }
  folder->comment = fields.Text("comment", false);
  return fields.status();
}

// A message with nothing but its place in the lab.
void MailTreeLoader::Place(Folder* folder, const std::string& fileName, Message* message) {
  *message = Message();
  message->folder = folder;
  message->fileName = fileName;
  message->entryId = MakeEntryId(folder->mailbox->guid, EntryKind::kMessage, message->RelativePath());
}

void MailTreeLoader::ListMessage(Folder* folder, const std::string& fileName, Walk* walk) const {
  ModelArena::Scope scope(arena_);
  auto message = std::make_unique<Message>();
  Place(folder, fileName, message.get());
  PendingMessage pending;
  pending.message = message.get();
  pending.record.message = message.get();
  folder->messages.push_back(std::move(message));
  walk->messages.push_back(std::move(pending));
}

// Runs on any thread: touches only its own message and record.
void MailTreeLoader::ReadMessage(PendingMessage* pending) const {
  ModelArena::Scope scope(arena_);
  Message* message = pending->message;
  MailIndexRecord& record = pending->record;
  struct stat info {};
  if (::stat(message->FilePath().c_str(), &info) == 0) record.stamp = FileStamp::Of(info);
  const std::string path = MailIndex::PathOf(*message);
  const KeptMailIndexRecord* kept = index_.Find(path);
  record.kept = kept;
  record.asKept = kept && kept->stamp == record.stamp && !kept->properties.empty() &&
                  MessageCodec::Decode(kept->properties, message);
  if (record.asKept) {
    // The file is as the index knew it: nothing of it is read, and its
    // record stays as it is.
    message->size = record.stamp.size;
    message->contentHash = kept->contentHash;
    return;
  }
  const std::string fileName = message->fileName;  // Place clears the message
  Place(message->folder, fileName, message);       // what a failed decode left is dropped
  const std::string shown = std::string(kMailFolder) + "/" + path;
  std::string bytes;
  LabStatus status = WholeFile::Read(message->FilePath(), &bytes) ? EmlParser::ReadProperties(bytes, shown, message)
                                                                  : LabStatus::Error(shown, "", "cannot be read");
  message->size = bytes.size();
  message->contentHash = Md5(bytes);
  if (!status.ok()) MarkUnreadable(status, message);
  record.headerDeliveryTime = message->deliveryTime;
}

// On the thread that read the message, once it is read.
void MailTreeLoader::FinishMessage(PendingMessage* pending) {
  Message* message = pending->message;
  MailIndexRecord& record = pending->record;
  const FileTime fileTime =
      FileTimeFromUnix(record.stamp.seconds, static_cast<int32_t>(record.stamp.nanoseconds / 1000));
  // A message without a date gets none invented: the store received it
  // when its file was written.
  if (message->deliveryTime == 0) message->deliveryTime = fileTime;
  SetModificationTime(record.kept, fileTime, message, &record);
}

// A message keeps its modification time while its content stays as the
// index knew it; a changed content gets a new one. A backup's record of a
// message holds no modification time, but its entry id: a message whose
// content changed since the lab first saw it has an entry id of its own
// modification, so that the next backup stores it even when its size
// stayed the same (its times, and so its name in the image, stay).
void MailTreeLoader::SetModificationTime(const KeptMailIndexRecord* kept, FileTime fileTime, Message* message,
                                         MailIndexRecord* record) {
  if (!kept) {
    record->modificationTime = 0;
  } else if (kept->contentHash == message->contentHash) {
    record->modificationTime = kept->modificationTime;
  } else {
    record->modificationTime =
        MailIndex::ChangedAt(kept->modificationTime ? kept->modificationTime : message->deliveryTime, fileTime);
  }
  message->modificationTime = record->modificationTime ? record->modificationTime : message->deliveryTime;
  if (record->modificationTime != 0) {
    message->entryId = MakeEntryId(message->folder->mailbox->guid, EntryKind::kMessage,
                                   message->RelativePath() + "@" + std::to_string(message->modificationTime));
  }
}

// A file that cannot be read is still listed, so that the one message
// fails and is named, never the whole store: its subject is its path below
// the mailbox folder, and reading its content gives the reason.
void MailTreeLoader::MarkUnreadable(const LabStatus& status, Message* message) {
  const uint64_t size = message->size;
  const Md5Digest hash = message->contentHash;
  const std::string fileName = message->fileName;
  Place(message->folder, fileName, message);
  message->size = size;
  message->contentHash = hash;
  message->subject = ToUtf16(message->RelativePath());
  message->messageClass = u"IPM.Note";
  message->Rare().unreadable = status.ToString();
}

}  // namespace vq::lab
