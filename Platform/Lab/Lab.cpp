#include "Platform/Lab/Lab.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "Platform/Lab/EmlParser.h"
#include "Platform/Lab/LabJsonLoader.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/MailTreeLoader.h"

namespace vq::lab {

namespace {

// The state document of the values the Exchange side changes:
// {"databases": {"<guid>": {"mounted": bool, "allowFileRestore": bool}},
//  "clusterResources": {"<server>/<resource>": {"state": n}}}
constexpr const char* kExchangeDocument = "exchange";

std::string DatabaseKey(const Database& database) { return ToUtf8(database.guid.ToString()); }

std::string ResourceKey(const Server& server, const ClusterResource& resource) {
  return ToUtf8(LowerCase(server.name) + u"/" + LowerCase(resource.name));
}

template <typename Visit>
void ForEachDatabase(const Organisation& org, Visit visit) {
  for (const auto& server : org.servers) {
    for (const auto& sg : server->storageGroups) {
      for (const auto& db : sg->databases) visit(*db);
    }
    for (const auto& db : server->databases) visit(*db);
  }
}

void IndexFolder(const Folder& folder, std::map<EntryId, const Folder*>* folders,
                 std::map<EntryId, const Message*>* messages) {
  (*folders)[folder.entryId] = &folder;
  for (const auto& message : folder.messages) (*messages)[message->entryId] = message.get();
  for (const auto& child : folder.children) IndexFolder(*child, folders, messages);
}

std::string TrimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

uint64_t Folder::TotalMessageSize() const {
  uint64_t total = 0;
  for (const auto& message : messages) total += message->size;
  return total;
}

Lab::Lab(std::string path, std::string statePath) : path_(std::move(path)), state_(std::move(statePath)) {}

LabStatus Lab::Load(const std::string& labPath, std::unique_ptr<Lab>* lab) {
  return Load(labPath, Options(), lab);
}

LabStatus Lab::Load(const std::string& labPath, const Options& options, std::unique_ptr<Lab>* lab) {
  lab->reset();
  const std::string path = TrimSlashes(labPath);
  std::string statePath = options.statePath;
  if (statePath.empty()) {
    const char* env = std::getenv("VQ_LAB_STATE");
    statePath = env && *env ? std::string(env) : path + ".state";
  }
  std::unique_ptr<Lab> loaded(new Lab(path, statePath));

  std::ifstream in(path + "/lab.json", std::ios::binary);
  if (!in) return LabStatus::Error("lab.json", "", "cannot be read (is " + path + " a lab folder?)");
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    return LabStatus::Error("lab.json", "", std::string("malformed JSON: ") + e.what());
  }
  std::u16string localName;
  LabJsonLoader jsonLoader("lab.json");
  LabStatus status = jsonLoader.Load(root, &loaded->org_, &localName);
  if (!status.ok()) return status;

  MailTreeLoader mailLoader(path);
  status = mailLoader.Load(&loaded->org_);
  if (!status.ok()) return status;

  std::string chosenBy = "localServer";
  if (!options.localServer.empty()) {
    localName = options.localServer;
    chosenBy = "the local server option";
  } else if (const char* env = std::getenv("VQ_LAB_SERVER"); env && *env) {
    localName = ToUtf16(env);
    chosenBy = "VQ_LAB_SERVER";
  }
  if (localName.empty()) {
    loaded->localServer_ = loaded->org_.servers.front().get();
  } else {
    loaded->localServer_ = const_cast<Server*>(loaded->FindServer(localName));
    if (!loaded->localServer_) {
      return LabStatus::Error("lab.json", chosenBy, "no server named " + ToUtf8(localName));
    }
  }
  loaded->Index();
  nlohmann::json document;
  status = loaded->state_.Read(kExchangeDocument, &document);
  if (status.ok()) status = loaded->ApplyState(document);
  if (!status.ok()) return status;
  *lab = std::move(loaded);
  return LabStatus::Ok();
}

void Lab::Index() {
  for (const Mailbox* mailbox : Mailboxes()) {
    if (mailbox->root) IndexFolder(*mailbox->root, &folders_, &messages_);
  }
}

const Server* Lab::FindServer(std::u16string_view name) const {
  for (const auto& server : org_.servers) {
    if (EqualsNoCase(server->name, name) || EqualsNoCase(server->fqdn, name)) return server.get();
  }
  return nullptr;
}

const Database* Lab::FindDatabase(std::u16string_view identityOrName) const {
  const Database* byName = nullptr;
  const Database* byIdentity = nullptr;
  ForEachDatabase(org_, [&](const Database& db) {
    if (!byIdentity && EqualsNoCase(db.identity, identityOrName)) byIdentity = &db;
    if (!byName && EqualsNoCase(db.name, identityOrName)) byName = &db;
  });
  return byIdentity ? byIdentity : byName;
}

const Mailbox* Lab::FindMailbox(std::u16string_view key) const {
  for (const Mailbox* mb : Mailboxes()) {
    if (EqualsNoCase(mb->alias, key) || EqualsNoCase(mb->displayName, key) || EqualsNoCase(mb->legacyDn, key) ||
        EqualsNoCase(mb->smtpAddress, key)) {
      return mb;
    }
  }
  return nullptr;
}

const Folder* Lab::FindFolder(const EntryId& id) const {
  auto it = folders_.find(id);
  return it == folders_.end() ? nullptr : it->second;
}

const Message* Lab::FindMessage(const EntryId& id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : it->second;
}

std::vector<const Mailbox*> Lab::Mailboxes() const {
  std::vector<const Mailbox*> out;
  ForEachDatabase(org_, [&](const Database& db) {
    for (const auto& mb : db.mailboxes) out.push_back(mb.get());
  });
  return out;
}

std::vector<const Database*> Lab::Databases(const Server& server) const {
  std::vector<const Database*> out;
  for (const auto& sg : server.storageGroups) {
    for (const auto& db : sg->databases) out.push_back(db.get());
  }
  for (const auto& db : server.databases) out.push_back(db.get());
  return out;
}

LabStatus Lab::ReadMessageBytes(const Message& message, std::string* bytes) const {
  std::ifstream in(message.filePath, std::ios::binary);
  if (!in) return LabStatus::Error(message.filePath, "", "cannot be read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *bytes = buffer.str();
  return LabStatus::Ok();
}

LabStatus Lab::ReadMessageContent(const Message& message, MessageContent* content) const {
  std::string bytes;
  LabStatus status = ReadMessageBytes(message, &bytes);
  if (!status.ok()) return status;
  *content = MessageContent();
  return EmlParser::ReadContent(bytes, message.filePath, content);
}

bool Lab::IsMounted(const Database& database) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return database.mounted;
}

bool Lab::AllowsFileRestore(const Database& database) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return database.allowFileRestore;
}

int32_t Lab::ResourceState(const ClusterResource& resource) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resource.state;
}

LabStatus Lab::SetMounted(const Database& database, bool mounted) {
  LabStatus status = state_.Update(kExchangeDocument, [&](nlohmann::json& document) {
    document["databases"][DatabaseKey(database)]["mounted"] = mounted;
  });
  if (!status.ok()) return status;
  std::lock_guard<std::mutex> lock(mutex_);
  const_cast<Database&>(database).mounted = mounted;
  return status;
}

LabStatus Lab::SetAllowFileRestore(const Database& database, bool allow) {
  LabStatus status = state_.Update(kExchangeDocument, [&](nlohmann::json& document) {
    document["databases"][DatabaseKey(database)]["allowFileRestore"] = allow;
  });
  if (!status.ok()) return status;
  std::lock_guard<std::mutex> lock(mutex_);
  const_cast<Database&>(database).allowFileRestore = allow;
  return status;
}

LabStatus Lab::SetResourceState(const ClusterResource& resource, int32_t state) {
  const Server* owner = nullptr;
  for (const auto& server : org_.servers) {
    if (!server->host.cluster) continue;
    for (const ClusterResource& candidate : server->host.cluster->resources) {
      if (&candidate == &resource) owner = server.get();
    }
  }
  if (!owner) return LabStatus::Error("lab.json", "cluster", "not a cluster resource of this lab");
  LabStatus status = state_.Update(kExchangeDocument, [&](nlohmann::json& document) {
    document["clusterResources"][ResourceKey(*owner, resource)]["state"] = state;
  });
  if (!status.ok()) return status;
  std::lock_guard<std::mutex> lock(mutex_);
  const_cast<ClusterResource&>(resource).state = state;
  return status;
}

LabStatus Lab::RefreshState() {
  nlohmann::json document;
  LabStatus status = state_.Read(kExchangeDocument, &document);
  if (!status.ok()) return status;
  return ApplyState(document);
}

LabStatus Lab::ApplyState(const nlohmann::json& document) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = state_.folder() + "/exchange.json";
  if (document.contains("databases")) {
    const nlohmann::json& databases = document["databases"];
    if (!databases.is_object()) return LabStatus::Error(file, "databases", "not a JSON object");
    ForEachDatabase(org_, [&](const Database& db) {
      auto it = databases.find(DatabaseKey(db));
      if (it == databases.end() || !it->is_object()) return;
      Database& changing = const_cast<Database&>(db);
      if (it->contains("mounted") && (*it)["mounted"].is_boolean()) changing.mounted = (*it)["mounted"].get<bool>();
      if (it->contains("allowFileRestore") && (*it)["allowFileRestore"].is_boolean()) {
        changing.allowFileRestore = (*it)["allowFileRestore"].get<bool>();
      }
    });
  }
  if (document.contains("clusterResources")) {
    const nlohmann::json& resources = document["clusterResources"];
    if (!resources.is_object()) return LabStatus::Error(file, "clusterResources", "not a JSON object");
    for (const auto& server : org_.servers) {
      if (!server->host.cluster) continue;
      for (ClusterResource& resource : server->host.cluster->resources) {
        auto it = resources.find(ResourceKey(*server, resource));
        if (it != resources.end() && it->is_object() && it->contains("state") && (*it)["state"].is_number_integer()) {
          resource.state = (*it)["state"].get<int32_t>();
        }
      }
    }
  }
  return LabStatus::Ok();
}

}  // namespace vq::lab
