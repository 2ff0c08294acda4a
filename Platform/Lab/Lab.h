// A loaded lab: the simulated Exchange organisation that every Exchange-side
// stand-in answers from.
//
//   std::unique_ptr<Lab> lab;
//   LabStatus status = Lab::Load("/path/to/lab", &lab);
//   if (!status.ok()) ... status.ToString() names the file and the field ...
//   const Server& server = lab->localServer();
//
// The model (LabModel.h) is read-only after loading, except what the
// Exchange side changes: the values (mount states, file-restore permissions,
// cluster resource states), which change through the setters below and are
// read through the getters, which take the lab's lock; and the objects it
// creates (storage groups, databases, mailboxes), which are appended to the
// model. Every change is kept in the state folder (LabState.h), so that a
// later load and other processes (RefreshState) see it. Creating objects
// must not run while another thread walks the model; everything else may be
// read from any thread without a lock.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Lab/FolderIdTable.h"
#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/LabState.h"
#include "Platform/Lab/LabStatus.h"
#include "Platform/Lab/MailboxIndex.h"
#include "Platform/Lab/MessageContent.h"
#include "Platform/Lab/ModelArena.h"
#include "Platform/Lab/StateWatch.h"

namespace vq::lab {

class Lab {
 public:
  struct Options {
    // Empty: the environment variable VQ_LAB_STATE, else the lab's folder
    // path followed by ".state" (a sibling of the lab folder).
    std::string statePath;
    // The server that runs on this machine. Empty: the environment variable
    // VQ_LAB_SERVER, else lab.json's "localServer", else the first server.
    std::u16string localServer;
  };

  static LabStatus Load(const std::string& labPath, std::unique_ptr<Lab>* lab);
  static LabStatus Load(const std::string& labPath, const Options& options, std::unique_ptr<Lab>* lab);

  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  const std::string& path() const { return path_; }
  const Organisation& organisation() const { return org_; }
  // The Exchange server of this machine and the computer it runs on.
  const Server& localServer() const { return *localServer_; }
  const Host& localHost() const { return localServer_->host; }

  // Look-ups; names compare without regard to case.
  const Server* FindServer(std::u16string_view name) const;
  // By identity ("EX2007\First Storage Group\Mailbox Database") or name.
  const Database* FindDatabase(std::u16string_view identityOrName) const;
  // By alias, display name, legacy DN or SMTP address.
  const Mailbox* FindMailbox(std::u16string_view key) const;
  // As the management shell finds one: by identity, alias, distinguished
  // name, SMTP address, legacy DN or GUID text, ASCII letters without regard
  // to case, a key read up to its first U+0000.
  const Mailbox* FindMailboxByShellKey(std::u16string_view key) const;
  const Folder* FindFolder(const EntryId& id) const;
  const Message* FindMessage(const EntryId& id) const;
  // Every mailbox in lab.json order; the databases of one server (those in
  // its storage groups first, in order, then those directly below it).
  std::vector<const Mailbox*> Mailboxes() const;
  std::vector<const Database*> Databases(const Server& server) const;

  // The message's file as it stands, and its bodies and attachments.
  LabStatus ReadMessageBytes(const Message& message, std::string* bytes) const;
  LabStatus ReadMessageContent(const Message& message, MessageContent* content) const;

  // Values the Exchange side changes.
  bool IsMounted(const Database& database) const;
  bool AllowsFileRestore(const Database& database) const;
  int32_t ResourceState(const ClusterResource& resource) const;
  LabStatus SetMounted(const Database& database, bool mounted);
  LabStatus SetAllowFileRestore(const Database& database, bool allow);
  LabStatus SetResourceState(const ClusterResource& resource, int32_t state);
  // Objects the Exchange side creates, given in their lab.json form (for
  // example {"name": "SG4"} or {"kind": "mailbox", "name": "DB9"}); the
  // defaults of lab.json apply. A created mailbox has an empty IPM subtree.
  // An object of a name that exists already is refused.
  LabStatus CreateStorageGroup(const Server& server, const nlohmann::json& definition, const StorageGroup** created);
  LabStatus CreateDatabase(const Server& server, const StorageGroup* group, const nlohmann::json& definition,
                           const Database** created);
  LabStatus CreateMailbox(const Database& database, const nlohmann::json& definition, const Mailbox** created);

  // The messages are kept in a file mapping of the state folder when there
  // is one (ModelArena.h): this hands the pages read since back to the
  // system, as a mail store drops the index pages it has done with (for
  // instance when a mailbox's walk is over). Any thread, at any time; what
  // is read again comes back.
  void ReleaseModelPages() const;
  // A mailbox's walk is over: the pages go back once every sixteenth of the
  // mailboxes, so that thousands of small mailboxes do not each pay for a
  // release and for reading back what the next one shares.
  void MailboxWalked() const;

  // Takes in the changes that another process wrote to the state folder;
  // cheap when the state documents are unchanged since the last look.
  LabStatus RefreshState();

  LabState& state() { return state_; }

 private:
  explicit Lab(std::string path, std::string statePath);
  LabStatus ApplyState(const nlohmann::json& document);
  LabStatus ApplyCreated(const nlohmann::json& document);
  LabStatus ApplyCreatedObject(const nlohmann::json& entry, const std::string& field, const void** created);
  LabStatus Create(nlohmann::json entry, const void** created);
  std::string StateSignature() const;
  // gather runs on each mailbox's root before its folders are indexed.
  void Index(const std::function<void(Folder*)>& gather);
  void IndexMailboxes();
  const ClusterResource* FindResourceLocked(const ClusterResource& resource) const;

  std::string path_;
  // Before the model: the messages in it are dropped, not freed, when the
  // lab goes (~Lab), and only then the arena.
  std::unique_ptr<ModelArena> arena_;
  std::vector<Message*> arenaHeapHolders_;  // messages of the arena that hold heap blocks
  size_t walksPerRelease_ = 1;              // MailboxWalked
  mutable std::atomic<size_t> walks_{0};
  Organisation org_;
  Server* localServer_ = nullptr;
  LabState state_;
  // By the bytes of their entry ids, which the objects themselves hold; the
  // messages, many and made once, sorted by a hash of them and then by
  // them, so that sorting and looking up seldom read a message itself.
  struct IndexedMessage {
    size_t hash;
    std::string_view key;
    const Message* message;
  };
  FolderIdTable folders_;
  std::vector<IndexedMessage> messages_;
  MailboxIndex mailboxes_;
  MailboxIndex shellMailboxes_;
  std::set<std::string> created_;  // ids of the created objects taken in
  std::string stateSignature_;     // of the state documents last taken in
  // Whether they may have changed since; stateTakenIn_ false: the last look
  // failed or none was taken yet.
  std::unique_ptr<StateWatch> stateWatch_;
  bool stateTakenIn_ = false;
  mutable std::mutex mutex_;  // the changing values
  std::mutex changeMutex_;    // RefreshState and the creating calls
};

}  // namespace vq::lab
