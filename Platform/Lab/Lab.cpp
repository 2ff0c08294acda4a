#include "Platform/Lab/Lab.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "Platform/Lab/EmlParser.h"
#include "Platform/Lab/LabJsonLoader.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/MailTreeLoader.h"
#include "Platform/Lab/WholeFile.h"
namespace vq::lab {

namespace {

// The state document of the values the Exchange side changes:
// {"databases": {"<guid>": {"mounted": bool, "allowFileRestore": bool}},
//  "clusterResources": {"<server>/<resource>": {"state": n}}}
constexpr const char* kExchangeDocument = "exchange";
// The objects the Exchange side created, in order:
// {"objects": [{"id": text, "kind": "storageGroup" | "database" | "mailbox",
//               "server": name, "storageGroup": name, "database": identity,
//               "definition": {the object in its lab.json form}}]}
constexpr const char* kCreatedDocument = "created";

// A GUID that lab.json leaves out follows from the distinguished name, so renaming such a database
// also gives it a new key and its saved values no longer apply.
std::string DatabaseKey(const Database& database) { return ToUtf8(database.guid.ToString()); }

// Two clusters may hold resources of the same name, so the server's name goes in front: "EX1" and
// "Network Name (EX1)" give "ex1/network name (ex1)".
std::string ResourceKey(const Server& server, const ClusterResource& resource) {
  return ToUtf8(LowerCase(server.name) + u"/" + LowerCase(resource.name));
}

// The visiting order is the order of Mailboxes() and decides which of several equal names
// FindDatabase returns.
template <typename Visit>
void ForEachDatabase(const Organisation& org, Visit visit) {
  for (const auto& server : org.servers) {
    for (const auto& sg : server->storageGroups) {
      for (const auto& db : sg->databases) visit(*db);
    }
    for (const auto& db : server->databases) visit(*db);
  }
}

bool OfKind(std::string_view id, EntryKind kind) {
  return id.size() == kEntryIdSize && static_cast<uint8_t>(id[20]) == static_cast<uint16_t>(kind) && id[21] == 0;
}

template <typename Entry>
void IndexFolder(const Folder& folder, FolderIdTable* folders, std::vector<Entry>* messages) {
  folders->Put(&folder);
  for (const auto& message : folder.messages) {
    const std::string_view key = IdBytes(message->entryId);
    messages->push_back(Entry{std::hash<std::string_view>()(key), key, message.get()});
  }
  for (const auto& child : folder.children) IndexFolder(*child, folders, messages);
}

size_t CountFolders(const Folder& folder) {
  size_t count = 1;
  for (const auto& child : folder.children) count += CountFolders(*child);
  return count;
}

template <typename Entry>
bool IndexOrder(const Entry& a, const Entry& b) {
  return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
}

// The loader's workers made the messages side by side, so a mailbox's lie
// scattered among all the others, and without an arena among what the
// parses took and gave back in the workers' heaps, each pinning the pages
// it sits on. Made again here, one after the other, a mailbox's messages
// sit together (in the arena when there is one: its walk then reads few of
// its pages), and the workers' heaps are left empty to be handed back.
class Regathering {
 public:
  // arena: where the messages go (null: the heap); heapHolders: the
  // messages of the arena that hold blocks of the heap.
  Regathering(ModelArena* arena, std::vector<Message*>* heapHolders) : arena_(arena), heapHolders_(heapHolders) {}
  // What the copy left in memory goes back at the end.
  ~Regathering() { HandBack(); }

  void Folder(Folder* folder) {
    for (std::unique_ptr<Message>& message : folder->messages) {
      {
        ModelArena::Scope scope(arena_);
        message = std::make_unique<Message>(*message);
      }
      if (arena_ && arena_->Owns(message.get()) && (arena_->full() || HoldsHeapBlocks(*message))) {
        heapHolders_->push_back(message.get());
      }
    }
    std::vector<std::unique_ptr<Message>> messages;
    messages.reserve(folder->messages.size());
    for (std::unique_ptr<Message>& message : folder->messages) messages.push_back(std::move(message));
    folder->messages = std::move(messages);
    for (const auto& child : folder->children) Folder(child.get());
  }

 private:
  void HandBack() {
    if (arena_) arena_->Release();
    ::malloc_trim(0);
  }

  // What of a message lies outside the arena: texts too long to be kept in
  // place, and any block made once the arena was full.
  static bool HoldsHeapBlocks(const Message& message) {
    const size_t inPlace = std::string().capacity();
    return message.fileName.capacity() > inPlace || (message.rare && message.rare->unreadable.capacity() > inPlace);
  }

  ModelArena* arena_;
  std::vector<Message*>* heapHolders_;
};

// The tree is freed, its arena messages left without being read so that
// the arena can close after it: one pass over the folders.
void FreeTree(const ModelArena& arena, std::unique_ptr<Folder> folder) {
  for (std::unique_ptr<Message>& message : folder->messages) {
    if (arena.Owns(message.get())) (void)message.release();
  }
  for (std::unique_ptr<Folder>& child : folder->children) FreeTree(arena, std::move(child));
}

// The model's pages go back every this many mailboxes, a sixteenth of
// them: a release costs the whole mapped range, however few pages were read.
size_t MailboxesPerRelease(size_t mailboxes) { return std::max<size_t>(1, mailboxes / 16); }

void DropMessages(Folder* folder) {
  folder->messages.clear();
  for (const auto& child : folder->children) DropMessages(child.get());
}

// "/labs/a//" becomes "/labs/a", while "/" alone stays. Without this the default state path of
// "/labs/a/" would be "/labs/a/.state", inside the lab folder instead of beside it.
std::string TrimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

namespace {

std::u16string DisplayList(const CompactList<Address>& list) {
  std::u16string text;
  for (const Address& address : list) {
    if (!text.empty()) text += u"; ";
    text += address.name.empty() ? address.address : address.name;
  }
  return text;
}

}  // namespace

std::u16string Message::DisplayTo() const { return DisplayList(to); }
std::u16string Message::DisplayCc() const { return DisplayList(cc); }
std::u16string Message::DisplayBcc() const { return DisplayList(Bcc()); }

const MessageRarities& Message::None() {
  // On the heap whatever arena the first caller names: it outlives them all.
  static const MessageRarities* none = ::new MessageRarities;
  return *none;
}

std::string Message::RelativePath() const {
  if (!folder) return std::string();
  return folder->relativePath.empty() ? fileName : folder->relativePath + "/" + fileName;
}

std::string Message::FilePath() const { return folder ? folder->FolderPath() + "/" + fileName : std::string(); }

std::string Folder::FolderPath() const {
  const Folder* root = this;
  while (root->parent) root = root->parent;
  return relativePath.empty() ? root->rootPath : root->rootPath + "/" + relativePath;
}

// Counts the messages directly in this folder, not those of its child folders; an empty folder
// gives 0.
uint64_t Folder::TotalMessageSize() const {
  uint64_t total = 0;
  for (const auto& message : messages) total += message->size;
  return total;
}

namespace {

// Names without regard to case.
void NameFold(std::u16string_view text, std::u16string* out) {
  for (const char16_t c : text) out->push_back(FoldCase(c));
}

// The shell's rule: ASCII letters without regard to case, up to the first
// U+0000.
void ShellFold(std::u16string_view text, std::u16string* out) {
  for (const char16_t c : text.substr(0, text.find(u'\0'))) {
    out->push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c);
  }
}

}  // namespace

Lab::Lab(std::string path, std::string statePath)
    : path_(std::move(path)),
      state_(std::move(statePath)),
      mailboxes_(NameFold),
      shellMailboxes_(ShellFold),
      stateWatch_(std::make_unique<StateWatch>(state_.folder(),
                                               std::vector<std::string>{std::string(kCreatedDocument) + ".json",
                                                                        std::string(kExchangeDocument) + ".json"})) {}

LabStatus Lab::Load(const std::string& labPath, std::unique_ptr<Lab>* lab) { return Load(labPath, Options(), lab); }

LabStatus Lab::Load(const std::string& labPath, const Options& options, std::unique_ptr<Lab>* lab) {
  lab->reset();
  const std::string path = TrimSlashes(labPath);
  std::string statePath = options.statePath;
  bool stateNamed = !statePath.empty();
  if (statePath.empty()) {
    const char* env = std::getenv("VQ_LAB_STATE");
    stateNamed = env && *env;
    statePath = stateNamed ? std::string(env) : path + ".state";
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

  // The mail index goes into a state folder that is named or there already:
  // a look at a lab creates no folder beside it.
  std::error_code stateError;
  const bool keepIndex = stateNamed || std::filesystem::is_directory(statePath, stateError);
  // The messages go to a file mapping in the state folder when there is
  // one: the workers make them there, and the copy below gathers them.
  if (keepIndex) {
    std::filesystem::create_directories(statePath, stateError);
    if (std::filesystem::is_directory(statePath, stateError)) loaded->arena_ = ModelArena::Open(statePath);
  }
  {
    MailTreeLoader mailLoader(path, &loaded->state_, keepIndex);
    mailLoader.SetModelArena(loaded->arena_.get());
    status = mailLoader.Load(&loaded->org_);
  }
  if (!status.ok()) {
    // The messages made so far go one by one, while their arena is open.
    for (const Mailbox* mailbox : loaded->Mailboxes()) {
      if (mailbox->root) DropMessages(mailbox->root.get());
    }
    return status;
  }
  // The loader is gone with what it kept of the load: the workers' heaps
  // hold only what the messages keep outside the arena. Each mailbox is
  // indexed as soon as it is gathered, while what the index reads of it is
  // at hand.
  {
    Regathering regathering(loaded->arena_.get(), &loaded->arenaHeapHolders_);
    loaded->Index([&regathering](Folder* mailboxRoot) { regathering.Folder(mailboxRoot); });
  }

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
  nlohmann::json document;
  status = loaded->state_.Read(kCreatedDocument, &document);
  if (status.ok()) status = loaded->ApplyCreated(document);
  if (status.ok()) status = loaded->state_.Read(kExchangeDocument, &document);
  if (status.ok()) status = loaded->ApplyState(document);
  if (!status.ok()) return status;
  loaded->walksPerRelease_ = MailboxesPerRelease(loaded->Mailboxes().size());
  *lab = std::move(loaded);
  return LabStatus::Ok();
}

Lab::~Lab() {
  if (!arena_) return;
  ForEachDatabase(org_, [this](const Database& db) {
    for (const auto& mailbox : db.mailboxes) {
      if (mailbox->root) FreeTree(*arena_, std::move(mailbox->root));
    }
  });
  // Only these are read: their heap blocks are freed with them.
  for (Message* message : arenaHeapHolders_) delete message;
}

void Lab::ReleaseModelPages() const {
  if (arena_) arena_->Release();
}

void Lab::MailboxWalked() const {
  if (arena_ && (walks_.fetch_add(1, std::memory_order_relaxed) + 1) % walksPerRelease_ == 0) arena_->Release();
}

void Lab::Index(const std::function<void(Folder*)>& gather) {
  const std::vector<const Mailbox*> mailboxes = Mailboxes();
  size_t folders = 0;
  for (const Mailbox* mailbox : mailboxes) {
    if (mailbox->root) folders += CountFolders(*mailbox->root);
  }
  folders_.Reserve(folders);
  // What was gathered and indexed leaves memory as in the walk.
  const size_t perRelease = MailboxesPerRelease(mailboxes.size());
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    if (mailboxes[i]->root) {
      gather(mailboxes[i]->root.get());
      IndexFolder(*mailboxes[i]->root, &folders_, &messages_);
    }
    if (arena_ && (i + 1) % perRelease == 0) arena_->Release();
  }
  // Of two messages with one id the later one is found.
  std::stable_sort(messages_.begin(), messages_.end(), IndexOrder<IndexedMessage>);
  messages_.shrink_to_fit();
  IndexMailboxes();
}

// In the order of Mailboxes(), so that the first mailbox of a key wins as
// in a scan; built again when a mailbox is created.
void Lab::IndexMailboxes() {
  mailboxes_.Clear();
  shellMailboxes_.Clear();
  const std::vector<const Mailbox*> mailboxes = Mailboxes();
  mailboxes_.Reserve(4 * mailboxes.size());
  shellMailboxes_.Reserve(6 * mailboxes.size());
  for (const Mailbox* mb : mailboxes) {
    mailboxes_.Add(mb, {mb->alias, mb->displayName, mb->legacyDn, mb->smtpAddress});
    shellMailboxes_.Add(
        mb, {mb->identity, mb->alias, mb->distinguishedName, mb->smtpAddress, mb->legacyDn, mb->guid.ToString()});
  }
}

const Server* Lab::FindServer(std::u16string_view name) const {
  for (const auto& server : org_.servers) {
    if (EqualsNoCase(server->name, name) || EqualsNoCase(server->fqdn, name)) return server.get();
  }
  return nullptr;
}

// Walks to the end because an identity match anywhere beats a name match. With a "Mailbox
// Database" on two servers the plain name gives the first one, the full identity the right one.
const Database* Lab::FindDatabase(std::u16string_view identityOrName) const {
  const Database* byName = nullptr;
  const Database* byIdentity = nullptr;
  ForEachDatabase(org_, [&](const Database& db) {
    if (!byIdentity && EqualsNoCase(db.identity, identityOrName)) byIdentity = &db;
    if (!byName && EqualsNoCase(db.name, identityOrName)) byName = &db;
  });
  return byIdentity ? byIdentity : byName;
}

const Mailbox* Lab::FindMailbox(std::u16string_view key) const { return mailboxes_.Find(key); }

const Mailbox* Lab::FindMailboxByShellKey(std::u16string_view key) const { return shellMailboxes_.Find(key); }

const Folder* Lab::FindFolder(const EntryId& id) const {
  // A message's id (the most asked) names no folder: every folder's id is of
  // the folder kind.
  if (OfKind(IdBytes(id), EntryKind::kMessage)) return nullptr;
  return folders_.Find(IdBytes(id));
}

const Message* Lab::FindMessage(const EntryId& id) const {
  const std::string_view key = IdBytes(id);
  const IndexedMessage wanted{std::hash<std::string_view>()(key), key, nullptr};
  auto it = std::upper_bound(messages_.begin(), messages_.end(), wanted, IndexOrder<IndexedMessage>);
  return it == messages_.begin() || (it - 1)->hash != wanted.hash || (it - 1)->key != key ? nullptr : (it - 1)->message;
}

// Built anew on each call, so mailboxes created since the last call are included. The databases
// own their mailboxes by pointer, so the returned pointers outlive later additions.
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
  const std::string path = message.FilePath();
  if (!WholeFile::Read(path, bytes)) return LabStatus::Error(path, "", "cannot be read");
  return LabStatus::Ok();
}

LabStatus Lab::ReadMessageContent(const Message& message, MessageContent* content) const {
  if (!message.Unreadable().empty()) return LabStatus::Error(message.FilePath(), "", message.Unreadable());
  std::string bytes;
  LabStatus status = ReadMessageBytes(message, &bytes);
  if (!status.ok()) return status;
  *content = MessageContent();
  return EmlParser::ReadContent(bytes, message.FilePath(), content);
}

// Takes the lock because SetMounted and ApplyState may write the flag from another thread.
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

// Writes the document first: if that fails, the model keeps the old value and the two still agree.
// mutex_ is taken after the file work, so readers do not wait for the disk.
LabStatus Lab::SetMounted(const Database& database, bool mounted) {
  LabStatus status = state_.Update(kExchangeDocument, [&](nlohmann::json& document) {
    // The subscripts create what is absent, so an empty document becomes {"databases": {"<guid>":
    // {"mounted": true}}}; an allowFileRestore already in the entry stays.
    document["databases"][DatabaseKey(database)]["mounted"] = mounted;
  });
  if (!status.ok()) return status;
  std::lock_guard<std::mutex> lock(mutex_);
  // The model hands out const references to objects that org_ holds as changeable; the caller must
  // pass a database of this lab.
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

// A resource has no link to its server, which the state key needs, so the owner is found by
// comparing addresses. A copy of a resource is therefore refused.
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

// Size, modification time and inode of the two documents: a document is
// replaced by a rename when it changes, so any change shows here.
std::string Lab::StateSignature() const {
  std::string signature;
  for (const char* name : {kCreatedDocument, kExchangeDocument}) {
    struct stat info {};
    const std::string path = state_.folder() + "/" + name + ".json";
    if (::stat(path.c_str(), &info) == 0) {
      signature += std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
                   std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    // Written for an absent document too, so two absent ones give ";;". That differs from the
    // empty signature of a fresh lab.
    signature += ";";
  }
  return signature;
}

LabStatus Lab::RefreshState() {
  std::lock_guard<std::mutex> lock(changeMutex_);
  // Without a notice of a change since they were last taken in, the
  // documents are as they were: no look at their files on every call.
  if (!stateWatch_->MayHaveChanged() && stateTakenIn_) return LabStatus::Ok();
  stateTakenIn_ = false;
  const std::string signature = StateSignature();
  if (signature == stateSignature_) {
    stateTakenIn_ = true;
    return LabStatus::Ok();
  }
  nlohmann::json document;
  LabStatus status = state_.Read(kCreatedDocument, &document);
  if (status.ok()) status = ApplyCreated(document);
  if (status.ok()) status = state_.Read(kExchangeDocument, &document);
  if (status.ok()) status = ApplyState(document);
  if (status.ok()) {
    stateSignature_ = signature;
    stateTakenIn_ = true;
  }
  return status;
}

LabStatus Lab::CreateStorageGroup(const Server& server, const nlohmann::json& definition,
                                  const StorageGroup** created) {
  nlohmann::json entry = {{"kind", "storageGroup"}, {"server", ToUtf8(server.name)}, {"definition", definition}};
  const void* object = nullptr;
  LabStatus status = Create(std::move(entry), &object);
  if (created) *created = static_cast<const StorageGroup*>(object);
  return status;
}

LabStatus Lab::CreateDatabase(const Server& server, const StorageGroup* group, const nlohmann::json& definition,
                              const Database** created) {
  nlohmann::json entry = {{"kind", "database"}, {"server", ToUtf8(server.name)}, {"definition", definition}};
  if (group) entry["storageGroup"] = ToUtf8(group->name);
  const void* object = nullptr;
  LabStatus status = Create(std::move(entry), &object);
  if (created) *created = static_cast<const Database*>(object);
  return status;
}

LabStatus Lab::CreateMailbox(const Database& database, const nlohmann::json& definition, const Mailbox** created) {
  nlohmann::json entry = {{"kind", "mailbox"}, {"database", ToUtf8(database.identity)}, {"definition", definition}};
  const void* object = nullptr;
  LabStatus status = Create(std::move(entry), &object);
  if (created) *created = static_cast<const Mailbox*>(object);
  return status;
}

// Takes the object into the model first (which checks it), then keeps it in
// the state folder under an id of its own.
LabStatus Lab::Create(nlohmann::json entry, const void** created) {
  std::lock_guard<std::mutex> lock(changeMutex_);
  *created = nullptr;
  const nlohmann::json& definition = entry["definition"];
  std::string name = definition.is_object() && definition.contains("name") && definition["name"].is_string()
                         ? definition["name"].get<std::string>()
                     : definition.is_object() && definition.contains("alias") && definition["alias"].is_string()
                         ? definition["alias"].get<std::string>()
                         : std::string();
  entry["id"] = entry["kind"].get<std::string>() + ":" + entry.value("server", entry.value("database", "")) + "/" +
                entry.value("storageGroup", "") + "/" + name;
  LabStatus status = ApplyCreatedObject(entry, "objects[new]", created);
  if (!status.ok()) return status;
  created_.insert(entry["id"].get<std::string>());
  return state_.Update(kCreatedDocument, [&](nlohmann::json& document) {
    if (!document.contains("objects") || !document["objects"].is_array()) document["objects"] = nlohmann::json::array();
    document["objects"].push_back(entry);
  });
}

// The list order matters: a group must come before its databases and a database before its
// mailboxes. Objects taken in before a bad entry stay and are skipped on the next try.
LabStatus Lab::ApplyCreated(const nlohmann::json& document) {
  if (!document.contains("objects")) return LabStatus::Ok();
  const nlohmann::json& objects = document["objects"];
  const std::string file = state_.folder() + "/created.json";
  if (!objects.is_array()) return LabStatus::Error(file, "objects", "not a list");
  for (size_t i = 0; i < objects.size(); ++i) {
    const nlohmann::json& entry = objects[i];
    const std::string field = "objects[" + std::to_string(i) + "]";
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) {
      return LabStatus::Error(file, field, "not a created object with an id");
    }
    if (created_.count(entry["id"].get<std::string>())) continue;
    const void* object = nullptr;
    LabStatus status = ApplyCreatedObject(entry, field, &object);
    if (!status.ok()) return status;
    created_.insert(entry["id"].get<std::string>());
  }
  return LabStatus::Ok();
}

LabStatus Lab::ApplyCreatedObject(const nlohmann::json& entry, const std::string& field, const void** created) {
  const std::string file = state_.folder() + "/created.json";
  LabJsonLoader loader(file);
  const std::string kind = entry.value("kind", "");
  const nlohmann::json* definition = entry.contains("definition") ? &entry["definition"] : nullptr;
  if (!definition || !definition->is_object()) return LabStatus::Error(file, field + ".definition", "missing");
  const std::string definitionField = field + ".definition";
  if (kind == "mailbox") {
    const Database* database = FindDatabase(ToUtf16(entry.value("database", "")));
    if (!database) return LabStatus::Error(file, field + ".database", "no such database");
    Mailbox* mailbox = nullptr;
    LabStatus status =
        loader.AddMailbox(*definition, definitionField, &org_, const_cast<Database*>(database), &mailbox);
    if (!status.ok()) return status;
    auto root = std::make_unique<Folder>();
    root->mailbox = mailbox;
    root->displayName = u"Top of Information Store";
    root->entryId = MakeEntryId(mailbox->guid, EntryKind::kFolder, "");
    folders_.Put(root.get());
    mailbox->root = std::move(root);
    IndexMailboxes();
    *created = mailbox;
    return LabStatus::Ok();
  }
  Server* server = const_cast<Server*>(FindServer(ToUtf16(entry.value("server", ""))));
  if (!server) return LabStatus::Error(file, field + ".server", "no such server");
  if (kind == "storageGroup") {
    StorageGroup* group = nullptr;
    LabStatus status = loader.AddStorageGroup(*definition, definitionField, &org_, server, &group);
    *created = group;
    return status;
  }
  if (kind == "database") {
    StorageGroup* group = nullptr;
    if (entry.contains("storageGroup")) {
      const std::u16string name = ToUtf16(entry.value("storageGroup", ""));
      for (const auto& candidate : server->storageGroups) {
        if (EqualsNoCase(candidate->name, name)) group = candidate.get();
      }
      if (!group) return LabStatus::Error(file, field + ".storageGroup", "no such storage group");
    }
    Database* database = nullptr;
    LabStatus status = loader.AddDatabase(*definition, definitionField, &org_, server, group, &database);
    *created = database;
    return status;
  }
  return LabStatus::Error(file, field + ".kind", "not storageGroup, database or mailbox");
}

// Walks the model and looks each object up in the document, so entries for unknown databases or
// resources are ignored. An absent value or one of the wrong type leaves the model's value alone.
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
