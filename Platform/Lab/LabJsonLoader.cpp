#include "Platform/Lab/LabJsonLoader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "Platform/Lab/LabText.h"

namespace vq::lab {

namespace {

std::u16string U16(const std::string& text) { return ToUtf16(text); }

// A name as a relative distinguished name value: the characters that the
// directory treats specially are escaped with a backslash.
std::u16string EscapeRdn(const std::u16string& value) {
  std::u16string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    const bool special = c == u',' || c == u'+' || c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c == u';' ||
                         c == u'=' || (i == 0 && (c == u'#' || c == u' '));
    if (special) out += u'\\';
    out += c;
  }
  return out;
}

// "Version 8.3 (Build 83.6)": major 8, minor 3, build "83.6".
bool ParseVersion(const std::u16string& text, int32_t* major, int32_t* minor, std::u16string* build) {
  static const std::u16string kPrefix = u"Version ";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t i = kPrefix.size();
  // Stops after nine digits, so the value fits 32 bits (at most 999999999). It moves the shared i
  // to the first character it did not take and tells whether it read a digit.
  auto number = [&](int32_t* out) {
    const size_t start = i;
    int64_t value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - start < 9) {
      value = value * 10 + (text[i] - u'0');
      ++i;
    }
    *out = static_cast<int32_t>(value);
    return i > start;
  };
  if (!number(major)) return false;
  *minor = 0;
  if (i < text.size() && text[i] == u'.') {
    ++i;
    // The result is not needed: without a digit after the dot the minor version is 0.
    number(minor);
  }
  build->clear();
  // The build is optional; without it the text is still a version and build is empty. Otherwise it
  // runs from behind "Build " (6 characters) to ')' or ':' or the end, so "(Build 83.6)" gives
  // "83.6".
  const size_t b = text.find(u"Build ");
  if (b != std::u16string::npos) {
    size_t e = b + 6;
    while (e < text.size() && text[e] != u')' && text[e] != u':') ++e;
    *build = text.substr(b + 6, e - b - 6);
  }
  return true;
}

// The path ends with a backslash, on which DataPathFor relies when it appends its folder name.
// Majors 8 to 13 share the second path.
std::u16string InstallPathFor(int32_t major) {
  if (major < 8) return u"C:\\Program Files\\Exchsrvr\\";
  if (major < 14) return u"C:\\Program Files\\Microsoft\\Exchange Server\\";
  if (major < 15) return u"C:\\Program Files\\Microsoft\\Exchange Server\\V14\\";
  return u"C:\\Program Files\\Microsoft\\Exchange Server\\V15\\";
}

std::u16string DataPathFor(int32_t major) {
  if (major < 8) return InstallPathFor(major) + u"mdbdata";
  return InstallPathFor(major) + u"Mailbox";
}

// "E00", "E01", ...: the log prefix of the index-th storage group or database.
std::u16string LogPrefix(size_t index) {
  char text[8];
  // Two hexadecimal digits: index 10 gives "E0A" and 16 gives "E10". The mask keeps the text at
  // three characters, so index 256 starts again at "E00".
  std::snprintf(text, sizeof text, "E%02X", static_cast<unsigned>(index & 0xFF));
  return U16(text);
}

// File names on the simulated Windows machine: the characters Windows refuses
// become '_'.
std::u16string SafeFileName(const std::u16string& name) {
  std::u16string out = name;
  for (char16_t& c : out) {
    if (c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
        c == u'|') {
      c = u'_';
    }
  }
  return out;
}

// Compares without regard to case and leaves *state alone when the text is no known state.
bool ParseState(const std::u16string& text, int32_t* state) {
  static const struct {
    const char16_t* name;
    int32_t value;
  } kStates[] = {{u"online", kResourceOnline},
                 {u"offline", kResourceOffline},
                 {u"failed", kResourceFailed},
                 {u"onlinePending", kResourceOnlinePending},
                 {u"offlinePending", kResourceOfflinePending}};
  for (const auto& entry : kStates) {
    if (EqualsNoCase(text, entry.name)) {
      *state = entry.value;
      return true;
    }
  }
  return false;
}

// An absent key keeps the caller's default. A number is taken as it stands, so a state without a
// name here can be given too; a text must be one of the names.
void ReadState(const JsonFields& fields, const char* key, int32_t* state) {
  if (!fields.Has(key)) return;
  if (fields.json()[key].is_number_integer()) {
    *state = fields.Integer32(key, *state);
    return;
  }
  // For a member that is neither number nor text, Text has already recorded an error and returns
  // an empty text. The second error below is then dropped, since the first one wins.
  if (!ParseState(fields.Text(key, false), state)) {
    fields.Fail(key, "not a resource state (online, offline, failed, onlinePending, offlinePending)");
  }
}

// "online": "immediate" | "pending" | "fail", with "onlineAtPoll" and
// "onlineError" (and the same three for "offline").
void ReadStateChange(const JsonFields& fields, const char* key, const char* atPollKey, const char* errorKey,
                     StateChange* change) {
  if (fields.Has(key)) {
    const std::u16string mode = fields.Text(key, false);
    if (EqualsNoCase(mode, u"immediate")) {
      change->mode = StateChange::Mode::kImmediate;
    } else if (EqualsNoCase(mode, u"pending")) {
      change->mode = StateChange::Mode::kPending;
    } else if (EqualsNoCase(mode, u"fail")) {
      change->mode = StateChange::Mode::kFail;
    } else {
      fields.Fail(key, "not immediate, pending or fail");
    }
  }
  change->atPoll = fields.Integer32(atPollKey, change->atPoll);
  if (change->atPoll < 0) fields.Fail(atPollKey, "negative");
  change->error = fields.Code(errorKey, change->error);
}

void ReadParameters(const JsonFields& fields, const char* key, std::vector<RegistryValue>* values) {
  const nlohmann::json* object = fields.Object(key);
  if (!object) return;
  for (auto it = object->begin(); it != object->end(); ++it) {
    RegistryValue value;
    value.name = U16(it.key());
    if (it->is_string()) {
      value.type = RegistryValue::Type::kString;
      value.text = U16(it->get<std::string>());
    } else if (it->is_number_integer() &&
               (it->is_number_unsigned() ? it->get<uint64_t>() <= UINT32_MAX : it->get<int64_t>() >= INT32_MIN)) {
      value.type = RegistryValue::Type::kDword;
      value.dword = static_cast<uint32_t>(it->get<int64_t>());
    } else {
      fields.Fail(std::string(key) + "." + it.key(), "not a text or a 32-bit number");
      return;
    }
    values->push_back(std::move(value));
  }
}

// Text, true/false and whole numbers are kept with their type; fractions, null, lists and objects
// are refused under the path "attributes.<name>".
void ReadAttributes(const JsonFields& fields, std::vector<DirectoryAttribute>* attributes) {
  const nlohmann::json* object = fields.Object("attributes");
  if (!object) return;
  for (auto it = object->begin(); it != object->end(); ++it) {
    DirectoryAttribute attribute;
    attribute.name = U16(it.key());
    if (it->is_string()) {
      attribute.type = DirectoryAttribute::Type::kText;
      attribute.text = U16(it->get<std::string>());
    } else if (it->is_boolean()) {
      attribute.type = DirectoryAttribute::Type::kBoolean;
      attribute.boolean = it->get<bool>();
    } else if (it->is_number_integer()) {
      attribute.type = DirectoryAttribute::Type::kInteger;
      attribute.integer = it->get<int64_t>();
    } else {
      fields.Fail("attributes." + it.key(), "not a text, a number or true/false");
      return;
    }
    attributes->push_back(std::move(attribute));
  }
}

// An absent list and an empty one both come back empty, so a caller with a default must ask Has.
// After a wrong element the texts before it are returned and the error stands in fields.
std::vector<std::u16string> ReadTextList(const JsonFields& fields, const char* key) {
  std::vector<std::u16string> out;
  const nlohmann::json* array = fields.Array(key);
  if (!array) return out;
  for (size_t i = 0; i < array->size(); ++i) {
    if (!(*array)[i].is_string()) {
      fields.Fail(std::string(key) + "[" + std::to_string(i) + "]", "not a text");
      return out;
    }
    out.push_back(U16((*array)[i].get<std::string>()));
  }
  return out;
}

// Counts UTF-16 units: 15 pass, 16 are refused.
void CheckNetbiosName(const JsonFields& fields, const char* key, const std::u16string& name) {
  if (name.size() > 15) fields.Fail(key, "longer than the 15 characters of a NetBIOS name");
}

}  // namespace

// The name goes into error messages; Lab passes "lab.json" when loading and the path of the
// created-objects document when adding.
LabJsonLoader::LabJsonLoader(std::string file) : file_(std::move(file)) {}

// On an error *org may be partly filled, so the caller has to throw it away, as Lab::Load does.
LabStatus LabJsonLoader::Load(const nlohmann::json& root, Organisation* org, std::u16string* localServer) {
  org_ = org;
  JsonFields fields(root, file_);
  fields.AllowOnly({"format", "organisation", "localServer", "publicFolderTrees", "servers", "addressBook"});
  // A file without "format" counts as format 1.
  if (fields.Integer("format", 1) != 1) fields.Fail("format", "unknown lab format (this reader knows 1)");
  if (!fields.ok()) return fields.status();

  const nlohmann::json* orgJson = fields.Object("organisation");
  if (!orgJson) {
    // Object returns null both for an absent member and for one of the wrong type. In the second
    // case an error is already recorded, so "missing" is reported only while none is.
    if (fields.ok()) fields.Fail("organisation", "missing");
    return fields.status();
  }
  // Comes before the trees and servers, whose distinguished names are built from the
  // administrative group's name. An error in here keeps the loops below from starting.
  ReadOrganisation(fields.Member(*orgJson, "organisation"), org);
  *localServer = fields.Text("localServer", false);

  if (const nlohmann::json* trees = fields.Array("publicFolderTrees")) {
    for (size_t i = 0; i < trees->size() && fields.ok(); ++i) {
      ReadTree(fields.Element((*trees)[i], "publicFolderTrees", i), org);
    }
  }

  const nlohmann::json* servers = fields.Array("servers");
  if (!servers || servers->empty()) {
    if (fields.ok()) fields.Fail("servers", servers ? "empty" : "missing");
    return fields.status();
  }
  for (size_t i = 0; i < servers->size() && fields.ok(); ++i) {
    ReadServer(fields.Element((*servers)[i], "servers", i), org, i);
  }
  // Waits until the last server is read, so a database may refer to a public database of a server
  // further down the file.
  if (fields.ok()) ResolveReferences(fields, org);
  // Needs the complete set of mailboxes, so it comes last.
  if (fields.ok()) ReadAddressBook(fields, org);
  return fields.status();
}

void LabJsonLoader::ReadOrganisation(const JsonFields& fields, Organisation* org) {
  fields.AllowOnly({"name", "legacyDN", "domain", "netbiosDomain", "administrativeGroup", "directoryServer"});
  org->name = fields.Text("name", true);
  org->domain = fields.Text("domain", true);
  org->legacyDn = fields.Text("legacyDN", false, u"/o=" + org->name);
  std::u16string firstLabel = org->domain.substr(0, org->domain.find(u'.'));
  for (char16_t& c : firstLabel) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
  }
  org->netbiosDomain = fields.Text("netbiosDomain", false, firstLabel);
  org->administrativeGroup = fields.Text("administrativeGroup", false, u"First Administrative Group");
  org->directoryServer = fields.Text("directoryServer", false, u"dc1." + org->domain);
  // "lab.local" -> "DC=lab,DC=local"
  std::u16string dn;
  size_t start = 0;
  while (start <= org->domain.size()) {
    size_t dot = org->domain.find(u'.', start);
    if (dot == std::u16string::npos) dot = org->domain.size();
    if (!dn.empty()) dn += u',';
    dn += u"DC=" + org->domain.substr(start, dot - start);
    start = dot + 1;
  }
  org->domainDn = dn;
  org->configurationDn = u"CN=Configuration," + org->domainDn;
  org->administrativeGroupDn = u"CN=" + EscapeRdn(org->administrativeGroup) + u",CN=Administrative Groups,CN=" +
                               EscapeRdn(org->name) + u",CN=Microsoft Exchange,CN=Services," + org->configurationDn;
}

void LabJsonLoader::ReadTree(const JsonFields& fields, Organisation* org) {
  fields.AllowOnly({"name", "guid", "type", "attributes"});
  auto tree = std::make_unique<PublicFolderTree>();
  tree->name = fields.Text("name", true);
  tree->distinguishedName = u"CN=" + EscapeRdn(tree->name) + u",CN=Folder Hierarchies," + org->administrativeGroupDn;
  tree->treeType = fields.Integer32("type", 1);
  const std::u16string guid = fields.Text("guid", false);
  if (guid.empty()) {
    // Derived from the distinguished name, so it is the same in each run and changes when the
    // tree, the organisation or the group is renamed.
    tree->guid = Guid::FromName("tree", tree->distinguishedName);
  } else if (!Guid::Parse(guid, &tree->guid)) {
    fields.Fail("guid", "not a GUID");
  }
  ReadAttributes(fields, &tree->attributes);
  // Compares before the tree joins the list, so it does not meet itself. A duplicate is still
  // appended, but the recorded error ends the load.
  for (const auto& other : org->publicFolderTrees) {
    if (EqualsNoCase(other->name, tree->name)) fields.Fail("name", "a second public folder tree of this name");
  }
  org->publicFolderTrees.push_back(std::move(tree));
}

void LabJsonLoader::ReadServer(const JsonFields& fields, Organisation* org, size_t index) {
  fields.AllowOnly({"name", "domain", "identity", "version", "edition", "mailboxRole", "clientAccessRole", "dataPath",
                    "exchangeInstallPath", "managementShell", "legacyDN", "host", "cluster", "storageGroups",
                    "databases", "ews"});
  auto owned = std::make_unique<Server>();
  Server* server = owned.get();
  server->name = fields.Text("name", true);
  if (!fields.ok()) return;
  for (const auto& other : org->servers) {
    if (EqualsNoCase(other->name, server->name)) {
      fields.Fail("name", "a second server of this name");
      return;
    }
  }
  org->servers.push_back(std::move(owned));
  server->domain = fields.Text("domain", false, org->domain);
  server->fqdn = server->name + u"." + server->domain;
  server->identity = fields.Text("identity", false, server->name);
  server->versionText = fields.Text("version", true);
  if (!fields.ok()) return;
  if (!ParseVersion(server->versionText, &server->versionMajor, &server->versionMinor, &server->build)) {
    fields.Fail("version", "not a version text such as \"Version 8.3 (Build 83.6)\"");
    return;
  }
  server->edition = fields.Text("edition", false, u"Enterprise");
  server->mailboxRole = fields.Bool("mailboxRole", true);
  server->clientAccessRole = fields.Bool("clientAccessRole", true);
  server->exchangeInstallPath = fields.Text("exchangeInstallPath", false, InstallPathFor(server->versionMajor));
  server->dataPath = fields.Text("dataPath", false, DataPathFor(server->versionMajor));
  server->managementShell = fields.Bool("managementShell", server->versionMajor >= 8);
  server->distinguishedName = u"CN=" + EscapeRdn(server->name) + u",CN=Servers," + org->administrativeGroupDn;
  server->legacyDn = fields.Text(
      "legacyDN", false,
      org->legacyDn + u"/ou=" + org->administrativeGroup + u"/cn=Configuration/cn=Servers/cn=" + server->name);

  const bool modern = server->versionMajor >= 14;
  const nlohmann::json* groups = fields.Array("storageGroups");
  const nlohmann::json* databases = fields.Array("databases");
  if (!fields.ok()) return;
  if (groups && databases) {
    fields.Fail("databases", "a server has storage groups or databases directly below it, not both");
    return;
  }
  if (groups && modern) {
    fields.Fail("storageGroups", "Exchange 2010 and later have no storage groups");
    return;
  }
  if (databases && !modern) {
    fields.Fail("databases", "before Exchange 2010 databases sit inside storage groups");
    return;
  }
  server->layout = modern ? ServerLayout::kDatabases : ServerLayout::kStorageGroups;
  if (groups) {
    for (size_t i = 0; i < groups->size() && fields.ok(); ++i) {
      ReadStorageGroup(fields.Element((*groups)[i], "storageGroups", i), server, i);
    }
  }
  if (databases) {
    for (size_t i = 0; i < databases->size() && fields.ok(); ++i) {
      ReadDatabase(fields.Element((*databases)[i], "databases", i), server, nullptr, i, &server->databases);
    }
  }
  if (!fields.ok()) return;

  if (const nlohmann::json* cluster = fields.Object("cluster")) {
    ReadCluster(fields.Member(*cluster, "cluster"), server);
  }
  const nlohmann::json* host = fields.Object("host");
  static const nlohmann::json kEmpty = nlohmann::json::object();
  index_ = index;
  ReadHost(fields.Member(host ? *host : kEmpty, "host"), *server, &server->host);
  if (const nlohmann::json* ews = fields.Object("ews")) ReadEws(fields.Member(*ews, "ews"), server);
}

void LabJsonLoader::ReadEws(const JsonFields& fields, Server* server) {
  fields.AllowOnly({"url", "accounts"});
  auto ews = std::make_unique<EwsService>();
  ews->url = fields.Text("url", true);
  if (const nlohmann::json* accounts = fields.Array("accounts")) {
    for (size_t i = 0; i < accounts->size() && fields.ok(); ++i) {
      JsonFields account = fields.Element((*accounts)[i], "accounts", i);
      account.AllowOnly({"domain", "user", "passwordSha256"});
      EwsAccount entry;
      entry.domain = account.Text("domain", false);
      entry.user = account.Text("user", true);
      const std::u16string digest = account.Text("passwordSha256", true);
      for (char16_t c : digest) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        if (!hex || digest.size() != 64) {
          account.Fail("passwordSha256", "not 64 lower-case hexadecimal digits");
          return;
        }
        // The character has passed the test for hexadecimal digits, so narrowing it to char loses
        // nothing.
        entry.passwordSha256.push_back(static_cast<char>(c));
      }
      ews->accounts.push_back(std::move(entry));
    }
  }
  // Attached only when the whole section was read without an error; until then the server has no
  // such service.
  if (fields.ok()) server->ews = std::move(ews);
}

void LabJsonLoader::ReadHost(const JsonFields& fields, const Server& server, Host* host) {
  fields.AllowOnly({"computerName", "addresses", "registry", "environment", "files", "backupNodes", "backupNodesResult",
                    "runner", "wmiServerType", "dotNet", "ewsAdapters"});
  // On a clustered server the machine carries the node's name, while the server's own name belongs
  // to the cluster group.
  const std::u16string fallbackName = host->cluster ? host->cluster->localNode : server.name;
  host->computerName = fields.Text("computerName", false, fallbackName);
  CheckNetbiosName(fields, "computerName", host->computerName);
  host->addresses = ReadTextList(fields, "addresses");
  // The default applies to an absent key only; an empty list means a host without addresses. The
  // last part is 10 plus the server's index, so the third server gets 12.
  if (!fields.Has("addresses")) host->addresses.push_back(U16("10.0.0." + std::to_string(10 + index_)));
  if (const nlohmann::json* registry = fields.Object("registry")) {
    for (auto it = registry->begin(); it != registry->end(); ++it) {
      RegistryKey key;
      key.path = U16(it.key());
      if (!it->is_object()) {
        fields.Fail("registry." + it.key(), "not a JSON object of values");
        return;
      }
      // The registry object itself acts as the parent and the key path as the member name, so
      // ReadParameters can be used unchanged. An empty object gives a key without values.
      ReadParameters(fields.Member(*registry, "registry"), it.key().c_str(), &key.values);
      host->registry.push_back(std::move(key));
    }
  }
  if (const nlohmann::json* environment = fields.Object("environment")) {
    for (auto it = environment->begin(); it != environment->end(); ++it) {
      if (!it->is_string()) {
        fields.Fail("environment." + it.key(), "not a text");
        return;
      }
      host->environment.push_back({U16(it.key()), U16(it->get<std::string>())});
    }
  }
  host->files = ReadTextList(fields, "files");
  host->backupNodes = ReadTextList(fields, "backupNodes");
  // As with the addresses, an explicit empty list stays empty and an absent one means this
  // computer alone.
  if (!fields.Has("backupNodes")) host->backupNodes.push_back(host->computerName);
  host->backupNodesResult = fields.Code("backupNodesResult", 0);
  // Both follow the server's management shell until "runner" says otherwise.
  host->runner.available = server.managementShell;
  host->runner.ready = server.managementShell;
  if (const nlohmann::json* runner = fields.Object("runner")) {
    JsonFields r = fields.Member(*runner, "runner");
    r.AllowOnly({"available", "ready", "lastResult"});
    host->runner.available = r.Bool("available", host->runner.available);
    // Defaults to the value read one line before, so {"available": false} also makes the runner
    // not ready. The order of the two lines matters.
    host->runner.ready = r.Bool("ready", host->runner.available);
    host->runner.lastResult = r.Code("lastResult", 0);
  }
  host->wmiServerType = fields.Integer32("wmiServerType", server.versionMajor < 8 ? 3 : -1);
  if (const nlohmann::json* runtimes = fields.Array("dotNet")) {
    for (size_t i = 0; i < runtimes->size() && fields.ok(); ++i) {
      JsonFields runtime = fields.Element((*runtimes)[i], "dotNet", i);
      runtime.AllowOnly({"version", "loadable"});
      DotNetRuntime entry;
      entry.version = runtime.Text("version", true);
      entry.loadable = runtime.Bool("loadable", true);
      host->dotNetRuntimes.push_back(std::move(entry));
    }
  }
  // The names are compared with their case, and both may stand in the list.
  for (const std::u16string& adapter : ReadTextList(fields, "ewsAdapters")) {
    if (adapter == u"managed") {
      host->managedEwsAdapter = true;
    } else if (adapter == u"com") {
      host->comEwsAdapter = true;
    } else {
      fields.Fail("ewsAdapters", "an adapter is \"managed\" or \"com\"");
      return;
    }
  }
}

void LabJsonLoader::ReadCluster(const JsonFields& fields, Server* server) {
  fields.AllowOnly({"name", "localNode", "nodes", "owner", "group", "networkName", "ipAddress", "storeState",
                    "databaseInstances", "resources"});
  auto cluster = std::make_unique<Cluster>();
  cluster->localNode = fields.Text("localNode", true);
  CheckNetbiosName(fields, "localNode", cluster->localNode);
  cluster->name = fields.Text("name", false, server->name + u"-CLUSTER");
  cluster->nodes = ReadTextList(fields, "nodes");
  if (cluster->nodes.empty()) cluster->nodes.push_back(cluster->localNode);
  const std::u16string owner = fields.Text("owner", false, cluster->localNode);
  const std::u16string group = fields.Text("group", false, server->name);
  const std::u16string networkName = fields.Text("networkName", false, server->name);
  const std::u16string ipAddress = fields.Text("ipAddress", false, u"10.0.0.50");
  int32_t storeState = kResourceOnline;
  ReadState(fields, "storeState", &storeState);
  if (!fields.ok()) return;

  const std::u16string networkResource = u"Network Name (" + networkName + u")";
  const std::u16string addressResource = u"IP Address (" + ipAddress + u")";

  // Database instances first: a refresh that meets the store of another node
  // has gathered them already and must drop them.
  auto addInstance = [&](const StorageGroup& sg, const JsonFields* definition) {
    ClusterResource resource;
    std::u16string dbName;
    for (const auto& db : sg.databases) {
      if (db->kind == DatabaseKind::kMailbox) {
        dbName = db->name;
        break;
      }
    }
    resource.name = sg.name + (dbName.empty() ? u"" : u"/" + dbName) + u" (" + networkName + u")";
    resource.type = u"Microsoft Exchange database instance";
    resource.ownerNode = owner;
    resource.group = group;
    resource.state = kResourceOnline;
    std::u16string guidText = sg.guid.ToString(false);
    for (char16_t& c : guidText) {
      if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 0x20);
    }
    if (definition) {
      definition->AllowOnly({"storageGroup", "name", "state", "owner", "storageGroupGuid", "online", "onlineAtPoll",
                             "onlineError", "offline", "offlineAtPoll", "offlineError"});
      resource.name = definition->Text("name", false, resource.name);
      ReadState(*definition, "state", &resource.state);
      resource.ownerNode = definition->Text("owner", false, resource.ownerNode);
      guidText = definition->Text("storageGroupGuid", false, guidText);
      ReadStateChange(*definition, "online", "onlineAtPoll", "onlineError", &resource.online);
      ReadStateChange(*definition, "offline", "offlineAtPoll", "offlineError", &resource.offline);
    }
    resource.parameters.push_back({u"StorageGroupGuid", RegistryValue::Type::kString, guidText, 0});
    resource.dependencies.push_back(networkResource);
    cluster->resources.push_back(std::move(resource));
  };
  if (const nlohmann::json* instances = fields.Array("databaseInstances")) {
    for (size_t i = 0; i < instances->size() && fields.ok(); ++i) {
      JsonFields definition = fields.Element((*instances)[i], "databaseInstances", i);
      const std::u16string sgName = definition.Text("storageGroup", true);
      const StorageGroup* sg = nullptr;
      for (const auto& candidate : server->storageGroups) {
        if (EqualsNoCase(candidate->name, sgName)) sg = candidate.get();
      }
      if (!sg) {
        if (definition.ok()) definition.Fail("storageGroup", "no storage group of this name on the server");
        return;
      }
      addInstance(*sg, &definition);
    }
  } else {
    for (const auto& sg : server->storageGroups) {
      if (!sg->recovery) addInstance(*sg, nullptr);
    }
  }

  ClusterResource store;
  store.name = u"Exchange Information Store Instance (" + networkName + u")";
  store.type = u"Microsoft Exchange Information store";
  store.state = storeState;
  store.ownerNode = owner;
  store.group = group;
  store.dependencies.push_back(networkResource);
  cluster->resources.push_back(std::move(store));

  ClusterResource network;
  network.name = networkResource;
  network.type = u"Network Name";
  network.ownerNode = owner;
  network.group = group;
  network.dependencies.push_back(addressResource);
  network.parameters.push_back({u"Name", RegistryValue::Type::kString, networkName, 0});
  cluster->resources.push_back(std::move(network));

  ClusterResource address;
  address.name = addressResource;
  address.type = u"IP Address";
  address.ownerNode = owner;
  address.group = group;
  address.parameters.push_back({u"Address", RegistryValue::Type::kString, ipAddress, 0});
  cluster->resources.push_back(std::move(address));

  if (const nlohmann::json* resources = fields.Array("resources")) {
    for (size_t i = 0; i < resources->size() && fields.ok(); ++i) {
      JsonFields definition = fields.Element((*resources)[i], "resources", i);
      definition.AllowOnly({"name", "type", "state", "owner", "group", "dependsOn", "parameters", "online",
                            "onlineAtPoll", "onlineError", "offline", "offlineAtPoll", "offlineError"});
      ClusterResource resource;
      resource.name = definition.Text("name", true);
      resource.type = definition.Text("type", true);
      ReadState(definition, "state", &resource.state);
      resource.ownerNode = definition.Text("owner", false, owner);
      resource.group = definition.Text("group", false, group);
      resource.dependencies = ReadTextList(definition, "dependsOn");
      ReadParameters(definition, "parameters", &resource.parameters);
      ReadStateChange(definition, "online", "onlineAtPoll", "onlineError", &resource.online);
      ReadStateChange(definition, "offline", "offlineAtPoll", "offlineError", &resource.offline);
      cluster->resources.push_back(std::move(resource));
    }
  }
  for (size_t i = 0; i < cluster->resources.size() && fields.ok(); ++i) {
    for (size_t j = i + 1; j < cluster->resources.size(); ++j) {
      if (EqualsNoCase(cluster->resources[i].name, cluster->resources[j].name)) {
        fields.Fail("resources", "two cluster resources named " + ToUtf8(cluster->resources[i].name));
        break;
      }
    }
  }
  server->host.cluster = std::move(cluster);
}

void LabJsonLoader::ReadStorageGroup(const JsonFields& fields, Server* server, size_t index) {
  fields.AllowOnly({"name", "guid", "identity", "logFolderPath", "systemFolderPath", "logFilePrefix", "replicated",
                    "copyStatus", "recovery", "attributes", "databases"});
  auto owned = std::make_unique<StorageGroup>();
  StorageGroup* sg = owned.get();
  sg->server = server;
  sg->name = fields.Text("name", true);
  if (!fields.ok()) return;
  for (const auto& other : server->storageGroups) {
    if (EqualsNoCase(other->name, sg->name)) {
      fields.Fail("name", "a second storage group of this name on the server");
      return;
    }
  }
  server->storageGroups.push_back(std::move(owned));
  sg->identity = fields.Text("identity", false, server->name + u"\\" + sg->name);
  sg->distinguishedName = u"CN=" + EscapeRdn(sg->name) + u",CN=InformationStore," + server->distinguishedName;
  const std::u16string guid = fields.Text("guid", false);
  if (guid.empty()) {
    sg->guid = Guid::FromName("storageGroup", sg->distinguishedName);
  } else if (!Guid::Parse(guid, &sg->guid)) {
    fields.Fail("guid", "not a GUID");
  }
  const std::u16string folder =
      server->versionMajor < 8 ? server->dataPath : server->dataPath + u"\\" + SafeFileName(sg->name);
  sg->logFolderPath = fields.Text("logFolderPath", false, folder);
  sg->systemFolderPath = fields.Text("systemFolderPath", false, folder);
  sg->logFilePrefix = fields.Text("logFilePrefix", false, LogPrefix(index));
  sg->replicated = fields.Text("replicated", false, u"None");
  sg->copyStatus = fields.Text("copyStatus", false, EqualsNoCase(sg->replicated, u"None") ? u"" : u"Healthy");
  sg->recovery = fields.Bool("recovery", false);
  ReadAttributes(fields, &sg->attributes);
  const nlohmann::json* databases = fields.Array("databases");
  if (databases) {
    for (size_t i = 0; i < databases->size() && fields.ok(); ++i) {
      ReadDatabase(fields.Element((*databases)[i], "databases", i), server, sg, i, &sg->databases);
    }
  }
}

void LabJsonLoader::ReadDatabase(const JsonFields& fields, Server* server, StorageGroup* group, size_t index,
                                 std::vector<std::unique_ptr<Database>>* into) {
  fields.AllowOnly({"kind", "name", "guid", "identity", "server", "edbFilePath", "secondPath", "logFolderPath",
                    "logFilePrefix", "replicationType", "passiveCopies", "mounted", "recovery", "allowFileRestore",
                    "publicFolderDatabase", "folderTree", "attributes", "mailboxes"});
  auto owned = std::make_unique<Database>();
  Database* db = owned.get();
  db->server = server;
  db->storageGroup = group;
  const std::u16string kind = fields.Text("kind", true);
  if (!fields.ok()) return;
  if (kind == u"mailbox") {
    db->kind = DatabaseKind::kMailbox;
  } else if (kind == u"public") {
    db->kind = DatabaseKind::kPublic;
  } else {
    fields.Fail("kind", "not \"mailbox\" or \"public\"");
    return;
  }
  db->name = fields.Text("name", true);
  if (!fields.ok()) return;
  const std::u16string defaultIdentity = group ? group->identity + u"\\" + db->name : db->name;
  db->identity = fields.Text("identity", false, defaultIdentity);
  for (const auto& s : org_->servers) {
    auto check = [&](const std::vector<std::unique_ptr<Database>>& list) {
      for (const auto& other : list) {
        if (other.get() != db && EqualsNoCase(other->identity, db->identity)) {
          fields.Fail("name", "a second database with the identity " + ToUtf8(db->identity));
        }
      }
    };
    check(s->databases);
    for (const auto& sg : s->storageGroups) check(sg->databases);
  }
  if (!fields.ok()) return;
  into->push_back(std::move(owned));
  db->distinguishedName = group ? u"CN=" + EscapeRdn(db->name) + u"," + group->distinguishedName
                                : u"CN=" + EscapeRdn(db->name) + u",CN=Databases," + org_->administrativeGroupDn;
  const std::u16string guid = fields.Text("guid", false);
  if (guid.empty()) {
    db->guid = Guid::FromName("database", db->distinguishedName);
  } else if (!Guid::Parse(guid, &db->guid)) {
    fields.Fail("guid", "not a GUID");
  }
  db->activeServer = fields.Text("server", false, server->name);
  const std::u16string folder = group ? group->logFolderPath : server->dataPath + u"\\" + SafeFileName(db->name);
  const std::u16string file = folder + u"\\" + SafeFileName(db->name);
  db->edbFilePath = fields.Text("edbFilePath", false, file + u".edb");
  db->secondPath = fields.Text("secondPath", false, server->versionMajor < 8 ? file + u".stm" : u"");
  db->logFolderPath = fields.Text("logFolderPath", false, group ? u"" : folder);
  db->logFilePrefix = fields.Text("logFilePrefix", false, group ? u"" : LogPrefix(index));
  db->objectCategory =
      server->domain + (db->kind == DatabaseKind::kMailbox ? u"/Configuration/Schema/ms-Exch-Private-MDB"
                                                           : u"/Configuration/Schema/ms-Exch-Public-MDB");
  db->replicationType = fields.Text("replicationType", false, u"None");
  if (const nlohmann::json* copies = fields.Array("passiveCopies")) {
    for (size_t i = 0; i < copies->size() && fields.ok(); ++i) {
      JsonFields copy = fields.Element((*copies)[i], "passiveCopies", i);
      copy.AllowOnly({"server", "status"});
      DatabaseCopy entry;
      entry.server = copy.Text("server", true);
      entry.status = copy.Text("status", false, u"Healthy");
      if (copy.ok() && EqualsNoCase(entry.server, db->activeServer)) {
        copy.Fail("server", "the active server holds the active copy, not a passive one");
      }
      db->passiveCopies.push_back(std::move(entry));
    }
  }
  db->mounted = fields.Bool("mounted", true);
  db->recovery = fields.Bool("recovery", group ? group->recovery : false);
  db->allowFileRestore = fields.Bool("allowFileRestore", false);
  ReadAttributes(fields, &db->attributes);
  if (fields.Has("publicFolderDatabase")) {
    if (db->kind != DatabaseKind::kMailbox) fields.Fail("publicFolderDatabase", "only mailbox databases have one");
    publicDatabaseRefs_.push_back(
        {db, fields.Text("publicFolderDatabase", true), fields.PathOf("publicFolderDatabase")});
  }
  if (fields.Has("folderTree")) {
    if (db->kind != DatabaseKind::kPublic) fields.Fail("folderTree", "only public databases have one");
    folderTreeRefs_.push_back({db, fields.Text("folderTree", true), fields.PathOf("folderTree")});
  }
  const nlohmann::json* mailboxes = fields.Array("mailboxes");
  if (mailboxes) {
    if (db->kind != DatabaseKind::kMailbox) {
      fields.Fail("mailboxes", "a public database has no mailboxes");
      return;
    }
    for (size_t i = 0; i < mailboxes->size() && fields.ok(); ++i) {
      ReadMailbox(fields.Element((*mailboxes)[i], "mailboxes", i), db);
    }
  }
}

void LabJsonLoader::ReadMailbox(const JsonFields& fields, Database* database) {
  fields.AllowOnly({"alias", "displayName", "firstName", "lastName", "guid", "legacyDN", "smtp", "userPrincipalName",
                    "account", "organizationalUnit", "distinguishedName", "type", "valid", "hiddenFromAddressBook",
                    "disconnected", "objectClass", "useOAB"});
  auto mailbox = std::make_unique<Mailbox>();
  Mailbox* mb = mailbox.get();
  mb->database = database;
  mb->alias = fields.Text("alias", true);
  mb->displayName = fields.Text("displayName", true);
  if (!fields.ok()) return;
  for (const char16_t c : mb->alias) {
    if (c == u'/' || c == u'\\' || c == u' ' || c < 0x20) {
      fields.Fail("alias", "an alias names a folder below mail/ and has no blanks or slashes");
      return;
    }
  }
  if (mb->alias == u"." || mb->alias == u"..") {
    fields.Fail("alias", "not a folder name");
    return;
  }
  const Organisation& org = *org_;
  const size_t space = mb->displayName.rfind(u' ');
  mb->firstName = fields.Text("firstName", false,
                              space == std::u16string::npos ? mb->displayName : mb->displayName.substr(0, space));
  mb->lastName =
      fields.Text("lastName", false, space == std::u16string::npos ? u"" : mb->displayName.substr(space + 1));
  mb->legacyDn = fields.Text("legacyDN", false,
                             org.legacyDn + u"/ou=" + org.administrativeGroup + u"/cn=Recipients/cn=" + mb->alias);
  mb->smtpAddress = fields.Text("smtp", false, mb->alias + u"@" + org.domain);
  mb->userPrincipalName = fields.Text("userPrincipalName", false, mb->alias + u"@" + org.domain);
  mb->samAccountName = fields.Text("account", false, mb->alias);
  mb->organizationalUnit = fields.Text("organizationalUnit", false, u"Users");
  mb->recipientTypeDetails = fields.Text("type", false, u"UserMailbox");
  mb->valid = fields.Bool("valid", true);
  mb->hiddenFromAddressBook = fields.Bool("hiddenFromAddressBook", false);
  mb->disconnected = fields.Bool("disconnected", false);
  mb->useOab = fields.Text("useOAB", false);
  mb->identity = org.domain + u"/" + mb->organizationalUnit + u"/" + mb->displayName;
  const std::u16string container =
      mb->organizationalUnit == u"Users" ? u"CN=Users" : u"OU=" + EscapeRdn(mb->organizationalUnit);
  mb->distinguishedName = fields.Text("distinguishedName", false,
                                      u"CN=" + EscapeRdn(mb->displayName) + u"," + container + u"," + org.domainDn);
  mb->objectClass = ReadTextList(fields, "objectClass");
  if (!fields.Has("objectClass")) mb->objectClass = {u"top", u"person", u"organizationalPerson", u"user"};
  const std::u16string guid = fields.Text("guid", false);
  if (guid.empty()) {
    mb->guid = Guid::FromName("mailbox", mb->legacyDn);
  } else if (!Guid::Parse(guid, &mb->guid)) {
    fields.Fail("guid", "not a GUID");
  }
  // The aliases taken, known from the organisation's mailboxes at the first
  // mailbox read, so that each further one costs one look-up.
  if (!aliasesKnown_) {
    for (const auto& server : org.servers) {
      auto take = [&](const std::vector<std::unique_ptr<Database>>& list) {
        for (const auto& db : list) {
          for (const auto& other : db->mailboxes) aliases_.insert(LowerCase(other->alias));
        }
      };
      take(server->databases);
      for (const auto& sg : server->storageGroups) take(sg->databases);
    }
    aliasesKnown_ = true;
  }
  if (aliases_.count(LowerCase(mb->alias))) fields.Fail("alias", "a second mailbox with this alias");
  if (fields.ok()) {
    aliases_.insert(LowerCase(mb->alias));
    database->mailboxes.push_back(std::move(mailbox));
  }
}

// Links the names noted by ReadDatabase to their objects and stops at the first that fails. A
// loader should resolve its lists once, or a tree would list a store twice; Lab makes a new loader
// for each object it adds.
void LabJsonLoader::ResolveReferences(const JsonFields& root, Organisation* org) {
  // Takes the first database whose name or identity matches, in server order. The identity is the
  // way to reach a database whose name occurs more than once.
  auto findDatabase = [&](const std::u16string& name) -> Database* {
    for (const auto& server : org->servers) {
      for (const auto& db : server->databases) {
        if (EqualsNoCase(db->name, name) || EqualsNoCase(db->identity, name)) return db.get();
      }
      for (const auto& sg : server->storageGroups) {
        for (const auto& db : sg->databases) {
          if (EqualsNoCase(db->name, name) || EqualsNoCase(db->identity, name)) return db.get();
        }
      }
    }
    return nullptr;
  };
  for (const PendingReference& ref : publicDatabaseRefs_) {
    Database* target = findDatabase(ref.name);
    // A match that is a mailbox database is refused like no match.
    if (!target || target->kind != DatabaseKind::kPublic) {
      // FailAt takes the whole path noted earlier, because root stands for another object than the
      // one that holds the field.
      root.FailAt(ref.field, "no public database named " + ToUtf8(ref.name));
      return;
    }
    ref.database->publicDatabase = target;
  }
  for (const PendingReference& ref : folderTreeRefs_) {
    PublicFolderTree* tree = nullptr;
    for (const auto& candidate : org->publicFolderTrees) {
      if (EqualsNoCase(candidate->name, ref.name)) tree = candidate.get();
    }
    if (!tree) {
      root.FailAt(ref.field, "no public folder tree named " + ToUtf8(ref.name));
      return;
    }
    ref.database->folderTree = tree;
    // The link is kept in both directions: the database knows its tree, and the tree lists the
    // databases that store it.
    tree->stores.push_back(ref.database);
  }
}

// Collects the visible mailboxes once, in the order of servers and databases, and copies them into
// the containers that ask for them. Invalid and hidden mailboxes are left out.
void LabJsonLoader::ReadAddressBook(const JsonFields& root, Organisation* org) {
  std::vector<const Mailbox*> visible;
  for (const auto& server : org->servers) {
    auto add = [&](const std::vector<std::unique_ptr<Database>>& list) {
      for (const auto& db : list) {
        for (const auto& mb : db->mailboxes) {
          if (mb->valid && !mb->hiddenFromAddressBook) visible.push_back(mb.get());
        }
      }
    };
    for (const auto& sg : server->storageGroups) add(sg->databases);
    add(server->databases);
  }
  auto addMailboxes = [&](AddressBookContainer* container) {
    // Marks the container so that AddMailbox also puts mailboxes created later into it.
    container->allMailboxes = true;
    for (const Mailbox* mb : visible) {
      container->entries.push_back({mb->displayName, mb->legacyDn, mb->smtpAddress, 6, mb});
    }
  };
  const nlohmann::json* book = root.Array("addressBook");
  if (!book) {
    // Null with an error means a member of the wrong type; null without one means the file has no
    // address book and gets the two default lists.
    if (!root.ok()) return;
    org->addressBook.push_back({u"Global Address List", {}});
    org->addressBook.push_back({u"All Users", {}});
    // Filled after both containers are in the vector, because adding the second could move the
    // first.
    for (AddressBookContainer& container : org->addressBook) addMailboxes(&container);
    return;
  }
  for (size_t i = 0; i < book->size() && root.ok(); ++i) {
    JsonFields fields = root.Element((*book)[i], "addressBook", i);
    fields.AllowOnly({"name", "members", "entries"});
    AddressBookContainer container;
    container.name = fields.Text("name", true);
    const std::u16string members = fields.Text("members", false);
    // "members" and "entries" may be combined; the mailboxes then come first and the listed
    // entries after them.
    if (members == u"mailboxes") {
      addMailboxes(&container);
    } else if (!members.empty()) {
      fields.Fail("members", "not \"mailboxes\"");
    }
    if (const nlohmann::json* entries = fields.Array("entries")) {
      for (size_t k = 0; k < entries->size() && fields.ok(); ++k) {
        JsonFields entry = fields.Element((*entries)[k], "entries", k);
        entry.AllowOnly({"displayName", "address", "smtp", "objectType"});
        AddressEntry row;
        row.displayName = entry.Text("displayName", true);
        row.emailAddress = entry.Text("address", true);
        row.smtpAddress = entry.Text("smtp", false);
        row.objectType = entry.Integer32("objectType", 6);
        container.entries.push_back(std::move(row));
      }
    }
    // An empty "addressBook" list runs the loop zero times and leaves the organisation without
    // containers, unlike an absent one.
    org->addressBook.push_back(std::move(container));
  }
}

namespace {

// Undoes an addition that failed half-way: the object appended last goes.
template <typename T>
void DropFrom(std::vector<std::unique_ptr<T>>* list, size_t size) {
  while (list->size() > size) list->pop_back();
}

}  // namespace

LabStatus LabJsonLoader::AddStorageGroup(const nlohmann::json& definition, const std::string& field, Organisation* org,
                                         Server* server, StorageGroup** created) {
  // Load has not run on this loader, and ReadDatabase and ReadMailbox reach the organisation
  // through org_.
  org_ = org;
  if (server->layout != ServerLayout::kStorageGroups) {
    return LabStatus::Error(file_, field, "the server keeps its databases directly, without storage groups");
  }
  JsonFields fields(definition, file_, field);
  const size_t before = server->storageGroups.size();
  if (fields.ok()) ReadStorageGroup(fields, server, before);
  // The definition may hold databases of its own, and these may refer to public databases or
  // folder trees.
  if (fields.ok()) ResolveReferences(fields, org);
  // Success needs both no error and exactly one more group. The reader appends before it has
  // finished, so after a later error the group must be taken out again.
  if (!fields.ok() || server->storageGroups.size() != before + 1) {
    DropFrom(&server->storageGroups, before);
    return fields.ok() ? LabStatus::Error(file_, field, "not created") : fields.status();
  }
  *created = server->storageGroups.back().get();
  return LabStatus::Ok();
}

LabStatus LabJsonLoader::AddDatabase(const nlohmann::json& definition, const std::string& field, Organisation* org,
                                     Server* server, StorageGroup* group, Database** created) {
  org_ = org;
  if ((group == nullptr) != (server->layout == ServerLayout::kDatabases)) {
    return LabStatus::Error(
        file_, field, group ? "the server has no storage groups" : "a database of this server needs a storage group");
  }
  std::vector<std::unique_ptr<Database>>* list = group ? &group->databases : &server->databases;
  JsonFields fields(definition, file_, field);
  const size_t before = list->size();
  if (fields.ok()) ReadDatabase(fields, server, group, before, list);
  if (fields.ok()) ResolveReferences(fields, org);
  if (!fields.ok() || list->size() != before + 1) {
    DropFrom(list, before);
    return fields.ok() ? LabStatus::Error(file_, field, "not created") : fields.status();
  }
  *created = list->back().get();
  return LabStatus::Ok();
}

// Needs no ResolveReferences, since a mailbox definition has no fields that refer to other objects
// by name.
LabStatus LabJsonLoader::AddMailbox(const nlohmann::json& definition, const std::string& field, Organisation* org,
                                    Database* database, Mailbox** created) {
  org_ = org;
  if (database->kind != DatabaseKind::kMailbox) {
    return LabStatus::Error(file_, field, "a public database has no mailboxes");
  }
  JsonFields fields(definition, file_, field);
  const size_t before = database->mailboxes.size();
  if (fields.ok()) ReadMailbox(fields, database);
  if (!fields.ok() || database->mailboxes.size() != before + 1) {
    DropFrom(&database->mailboxes, before);
    return fields.ok() ? LabStatus::Error(file_, field, "not created") : fields.status();
  }
  Mailbox* mailbox = database->mailboxes.back().get();
  // Must follow the same rule as ReadAddressBook, so that the address book is the same whether the
  // mailbox came from the file or was created. Containers with listed entries alone are not
  // extended.
  if (mailbox->valid && !mailbox->hiddenFromAddressBook) {
    for (AddressBookContainer& container : org->addressBook) {
      if (container.allMailboxes) {
        container.entries.push_back({mailbox->displayName, mailbox->legacyDn, mailbox->smtpAddress, 6, mailbox});
      }
    }
  }
  *created = mailbox;
  return LabStatus::Ok();
}

}  // namespace vq::lab
