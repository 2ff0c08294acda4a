// Reads lab.json into the organisation of the lab model: the servers with
// their hosts and clusters, storage groups, databases, mailboxes, public
// folder trees and the address book. Every value the file leaves out gets the
// default that README.md names; references between objects (a mailbox
// database's public database, a public database's folder tree, a cluster's
// storage groups) are resolved here.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>

#include "Platform/Lab/JsonFields.h"
#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/LabStatus.h"

namespace vq::lab {

class LabJsonLoader {
 public:
  // file: the name used in errors ("lab.json").
  explicit LabJsonLoader(std::string file);

  // Fills org; localServer receives lab.json's "localServer" (may be empty).
  LabStatus Load(const nlohmann::json& root, Organisation* org, std::u16string* localServer);

  // Objects created after loading (kept in the state folder), each in its
  // lab.json form; field names the object in errors. On failure the
  // organisation is as it was. The new object goes back through created.
  LabStatus AddStorageGroup(const nlohmann::json& definition, const std::string& field, Organisation* org,
                            Server* server, StorageGroup** created);
  LabStatus AddDatabase(const nlohmann::json& definition, const std::string& field, Organisation* org, Server* server,
                        StorageGroup* group, Database** created);
  LabStatus AddMailbox(const nlohmann::json& definition, const std::string& field, Organisation* org,
                       Database* database, Mailbox** created);

 private:
  void ReadOrganisation(const JsonFields& fields, Organisation* org);
  void ReadTree(const JsonFields& fields, Organisation* org);
  void ReadServer(const JsonFields& fields, Organisation* org, size_t index);
  void ReadHost(const JsonFields& fields, const Server& server, Host* host);
  void ReadCluster(const JsonFields& fields, Server* server);
  void ReadEws(const JsonFields& fields, Server* server);
  void ReadStorageGroup(const JsonFields& fields, Server* server, size_t index);
  void ReadDatabase(const JsonFields& fields, Server* server, StorageGroup* group, size_t index,
                    std::vector<std::unique_ptr<Database>>* into);
  void ReadMailbox(const JsonFields& fields, Database* database);
  void ReadAddressBook(const JsonFields& root, Organisation* org);
  void ResolveReferences(const JsonFields& root, Organisation* org);

  std::string file_;
  const Organisation* org_ = nullptr;
  size_t index_ = 0;  // of the server being read
  struct PendingReference {
    Database* database;
    std::u16string name;
    std::string field;
  };
  std::vector<PendingReference> publicDatabaseRefs_;
  std::vector<PendingReference> folderTreeRefs_;
  std::unordered_set<std::u16string> aliases_;  // folded; see ReadMailbox
  bool aliasesKnown_ = false;
};

}  // namespace vq::lab
