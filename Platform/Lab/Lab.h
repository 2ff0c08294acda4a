// A loaded lab: the simulated Exchange organisation that every Exchange-side
// stand-in answers from.
//
//   std::unique_ptr<Lab> lab;
//   LabStatus status = Lab::Load("/path/to/lab", &lab);
//   if (!status.ok()) ... status.ToString() names the file and the field ...
//   const Server& server = lab->localServer();
//
// The model (LabModel.h) is read-only after loading, except the values that
// the Exchange side changes (mount states, file-restore permissions, cluster
// resource states). Those change through the setters below, which keep the
// change in the state folder (LabState.h) so that other processes see it
// (RefreshState), and are read through the getters, which take the lab's
// lock. Everything else may be read from any thread without a lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/LabState.h"
#include "Platform/Lab/LabStatus.h"
#include "Platform/Lab/MessageContent.h"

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
  // Takes in the changes that another process wrote to the state folder.
  LabStatus RefreshState();

  LabState& state() { return state_; }

 private:
  explicit Lab(std::string path, std::string statePath);
  LabStatus ApplyState(const nlohmann::json& document);
  void Index();
  const ClusterResource* FindResourceLocked(const ClusterResource& resource) const;

  std::string path_;
  Organisation org_;
  Server* localServer_ = nullptr;
  LabState state_;
  std::map<EntryId, const Folder*> folders_;
  std::map<EntryId, const Message*> messages_;
  mutable std::mutex mutex_;
};

}  // namespace vq::lab
