#include "Tools/DUVEredAdaRade64/RequestServer.h"

#include <tinyxml.h>

#include <functional>
#include <memory>

#include "ExchangeBackup/ExchangeAdmin/CBaseRefProc.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/LeBytes.h"
#include "Platform/Win32/WideText.h"
#include "Tools/DUVEredAdaRade64/TreeWriter.h"

using namespace CDOEXProc;

namespace {

// A reply under construction: counts first, then the record text.
class Reply {
 public:
  void Count(size_t value) { counts_.push_back(static_cast<uint32_t>(value)); }
  CDOEXData::WideStream& Records() { return records_; }
  // The counts come first whatever the order of the Count and Records calls. The text follows at
  // two bytes per UTF-16 unit, with no length or terminator added here. Two counts and 10 units of
  // text give 8 + 20 = 28 bytes, the text starting at offset 8.
  std::vector<uint8_t> Bytes() const {
    const std::u16string& text = records_.Text();
    std::vector<uint8_t> bytes(4 * counts_.size() + 2 * text.size());
    for (size_t i = 0; i < counts_.size(); ++i) vq::StoreU32(bytes.data(), 4 * i, counts_[i]);
    size_t at = 4 * counts_.size();
    for (char16_t unit : text) {
      vq::StoreU16(bytes.data(), at, unit);
      at += 2;
    }
    return bytes;
  }

 private:
  std::vector<uint32_t> counts_;
  CDOEXData::WideStream records_;
};

// A four-byte reply even for a failure, so the client can tell "tried and failed" (0) from the
// empty reply given when the target was not found.
std::vector<uint8_t> Status(bool done) {
  std::vector<uint8_t> bytes(4);
  vq::StoreU32(bytes.data(), 0, done ? 1 : 0);
  return bytes;
}

// Releases the references a getter handed out.
template <class Node>
struct Held {
  std::vector<Node*> nodes;
  ~Held() {
    for (Node* node : nodes) node->Release();
  }
  // Compares exactly and returns the first match. No reference is added for the caller, so this
  // holder must outlive every use of the returned node.
  Node* Find(const std::u16string& identity) const {
    for (Node* node : nodes) {
      if (node->Identity() == identity) return node;
    }
    return nullptr;
  }
};

// A view of the request element's attributes. It does not own the element, so the parsed document
// must stay alive as long as this object.
class Request {
 public:
  explicit Request(const TiXmlElement* element) : element_(element) {}
  // A missing attribute reads as empty text, so leaving out "SgName" is the same as giving it
  // empty.
  std::u16string Text(const char* name) const {
    const char* value = element_->Attribute(name);
    return VqUtf8ToWide(value ? value : "");
  }
  // The query leaves value alone when the attribute is missing or not a number, so the result is
  // then 0. A request without "CmdIndex" thus matches no command.
  int Integer(const char* name) const {
    int value = 0;
    element_->QueryIntAttribute(name, &value);
    return value;
  }

 private:
  const TiXmlElement* element_;
};

// The reply to a create request: the new node's record, or nothing when the
// node was not made. The reference the creator handed out is released.
template <class Node>
std::vector<uint8_t> CreatedReply(Reply& reply, Node* created, void (*write)(CDOEXData::WideStream&, const Node&)) {
  if (created == nullptr) return {};
  const NodeHolder<Node> held(created);
  write(reply.Records(), *held.Get());
  return reply.Bytes();
}

// The database a request names by nameAttribute: in its storage group when
// one is named ("SgName"), else directly under the server. Null when the
// group or the database is not there; databases holds the references.
template <class Database>
Database* FindDatabase(CCDOExManager& manager, const Request& request, const char* nameAttribute,
                       void (CCDOExManager::*ofServer)(std::vector<Database*>&),
                       void (CCDOExStoreGroup::*ofGroup)(std::vector<Database*>&), Held<Database>* databases) {
  std::u16string groupIdentity = request.Text("SgName");
  if (groupIdentity.empty()) {
    (manager.*ofServer)(databases->nodes);
  } else {
    // The groups are let go at the end of this branch. The database references are kept in the
    // caller's holder, so the result stays usable after the return.
    Held<CCDOExStoreGroup> groups;
    manager.GetStoreGroups(groups.nodes);
    CCDOExStoreGroup* group = groups.Find(groupIdentity);
    if (group == nullptr) return nullptr;
    (group->*ofGroup)(databases->nodes);
  }
  return databases->Find(request.Text(nameAttribute));
}

}  // namespace

RequestServer::RequestServer() = default;
RequestServer::~RequestServer() = default;

std::vector<uint8_t> RequestServer::Serve(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  const TiXmlElement* element = document.FirstChildElement("CommandRequest");
  if (document.Error() || element == nullptr) return {};
  Request request(element);
  int command = request.Integer("CmdIndex");
  if (command != 1 && !manager_) return {};
  Reply reply;

  // Serves a request on the mailbox database it names.
  auto withMailboxDatabase = [&](const std::function<std::vector<uint8_t>(CCDOExMDBProc*)>& use) {
    Held<CCDOExMDBProc> databases;
    CCDOExMDBProc* database = FindDatabase(*manager_, request, "MdbName", &CCDOExManager::GetMailboxDBs,
                                           &CCDOExStoreGroup::GetDatabases, &databases);
    return database ? use(database) : std::vector<uint8_t>();
  };

  switch (command) {
    case 1: {
      manager_ = std::make_unique<CCDOExManager>(false, true);
      if (!manager_->Connect(request.Text("ServerName"), request.Text("AdminName"), request.Text("AdminPWD"),
                             request.Integer("GetOrg") != 0, request.Integer("GetExtendData") != 0,
                             request.Integer("GetMailbox") != 0)) {
        manager_.reset();
        return {};
      }
      Held<CCDOExStoreGroup> groups;
      Held<CCDOExMDBProc> mailboxDatabases;
      Held<CCDOExPDBProc> publicDatabases;
      manager_->GetStoreGroups(groups.nodes);
      manager_->GetMailboxDBs(mailboxDatabases.nodes);
      manager_->GetPublicDBs(publicDatabases.nodes);
      reply.Count(groups.nodes.size());
      reply.Count(mailboxDatabases.nodes.size());
      reply.Count(publicDatabases.nodes.size());
      manager_->WriteTo(reply.Records());
      manager_->ServerRecord().WriteTo(reply.Records());
      if (manager_->GetVersionMode() < 1) {
        for (CCDOExStoreGroup* group : groups.nodes) WriteStoreGroup(reply.Records(), *group);
      } else {
        for (CCDOExMDBProc* database : mailboxDatabases.nodes) WriteMailboxDatabase(reply.Records(), *database);
        for (CCDOExPDBProc* database : publicDatabases.nodes) WritePublicDatabase(reply.Records(), *database);
      }
      return reply.Bytes();
    }
    case 2:
      return withMailboxDatabase([&](CCDOExMDBProc* database) {
        Held<CCDOExMailboxPerson> persons;
        database->GetMailboxes(persons.nodes);
        reply.Count(persons.nodes.size());
        for (CCDOExMailboxPerson* person : persons.nodes) WritePerson(reply.Records(), *person);
        return reply.Bytes();
      });
    case 3: {
      Held<CCDOExStoreGroup> groups;
      manager_->GetStoreGroups(groups.nodes);
      CCDOExStoreGroup* group = groups.Find(request.Text("SgName"));
      if (group == nullptr) return {};
      Held<CCDOExPDBProc> publicDatabases;
      group->GetPublicDBs(publicDatabases.nodes);
      return CreatedReply(reply,
                          group->CreateMDB(request.Text("MdbName"), publicDatabases.Find(request.Text("DefaultPdb"))),
                          WriteMailboxDatabase);
    }
    case 4: {
      Held<CCDOExStoreGroup> groups;
      manager_->GetStoreGroups(groups.nodes);
      CCDOExStoreGroup* group = groups.Find(request.Text("SgName"));
      if (group == nullptr) return {};
      Held<CCDOExMDBProc> mailboxDatabases;
      Held<CCDOExPDBProc> publicDatabases;
      group->GetDatabases(mailboxDatabases.nodes);
      group->GetPublicDBs(publicDatabases.nodes);
      reply.Count(mailboxDatabases.nodes.size());
      reply.Count(publicDatabases.nodes.size());
      for (CCDOExMDBProc* database : mailboxDatabases.nodes) WriteMailboxDatabase(reply.Records(), *database);
      for (CCDOExPDBProc* database : publicDatabases.nodes) WritePublicDatabase(reply.Records(), *database);
      return reply.Bytes();
    }
    case 5: return CreatedReply(reply, manager_->CreateStoreGroup(request.Text("StoreName")), WriteStoreGroup);
    case 6: {
      Held<CCDOExPDBProc> publicDatabases;
      manager_->GetPublicDBs(publicDatabases.nodes);
      return CreatedReply(
          reply, manager_->CreateMDB(request.Text("MdbName"), publicDatabases.Find(request.Text("DefaultPdb"))),
          WriteMailboxDatabase);
    }
    case 7: return CreatedReply(reply, manager_->CreatePDB(request.Text("PdbName")), WritePublicDatabase);
    case 8:
      return withMailboxDatabase([&](CCDOExMDBProc* database) {
        return CreatedReply(reply, database->CreateMailbox(request.Text("ADName"), request.Text("UserDisplayName")),
                            WritePerson);
      });
    case 9:
      return withMailboxDatabase(
          [&](CCDOExMDBProc* database) { return Status(database->Mount(request.Integer("timeOut"))); });
    case 10:
      return withMailboxDatabase(
          [&](CCDOExMDBProc* database) { return Status(database->Dismount(request.Integer("timeOut"))); });
    case 11: {
      Held<CCDOExPDBProc> databases;
      CCDOExPDBProc* database = FindDatabase(*manager_, request, "PdbName", &CCDOExManager::GetPublicDBs,
                                             &CCDOExStoreGroup::GetPublicDBs, &databases);
      return database ? Status(database->Mount(request.Integer("timeOut"))) : std::vector<uint8_t>();
    }
    case 12: manager_->GrantImpersonation(request.Text("UserName")); return Status(true);
    default: return {};
  }
}
