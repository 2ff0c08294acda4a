#include "Platform/Admin/LabShell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/PrivateFile.h"
#include "Platform/Win32/WideText.h"

namespace vq::admin {

namespace {

using lab::Database;
using lab::DatabaseKind;
using lab::Mailbox;
using lab::Server;
using lab::StorageGroup;

// Names the one state document that the handlers share, under the keys "removed", "connected",
// "groupCopies", "copies" and "roleAssignments". With another name, state saved earlier would no
// longer be found.
const char kShellState[] = "shell";

bool Same(const char16_t* a, const char16_t* b) { return VqWcsICmp(a, b) == 0; }
bool Same(const std::u16string& a, const std::u16string& b) { return Same(a.c_str(), b.c_str()); }
bool Same(const std::u16string& a, const char16_t* b) { return Same(a.c_str(), b); }

std::u16string Bool(bool value) { return value ? u"True" : u"False"; }

std::string Narrow(const std::u16string& text) { return VqWideToUtf8(text); }
std::u16string Wide(const std::string& text) { return VqUtf8ToWide(text); }

// A named argument wins over the first positional one. Callers pass false for positionalToo where
// the value must be named, so that a stray positional text is not taken for it. The pointer leads
// into the command and is valid only as long as the command is.
const ShellArgument* Argument(const ShellCommand& command, const char16_t* name, bool positionalToo = true) {
  if (const ShellArgument* value = command.Find(name)) return value;
  if (positionalToo && !command.positional.empty()) return &command.positional.front();
  return nullptr;
}

// A missing argument and an empty one both give empty text; callers that must tell them apart use
// Find or Argument.
std::u16string ArgumentText(const ShellCommand& command, const char16_t* name, bool positionalToo = true) {
  const ShellArgument* value = Argument(command, name, positionalToo);
  return value ? value->text : std::u16string();
}

// The names a Select-Object stage keeps, in the order named.
std::vector<std::u16string> SelectedNames(const ShellCommand& stage) {
  if (stage.positional.empty()) return {};
  const ShellArgument& list = stage.positional.front();
  return list.kind == ShellArgument::Kind::kList ? list.items : std::vector<std::u16string>{list.text};
}

// The fields the first Select-Object of the rest keeps (any others are
// never shown), in names; false when nothing selects.
bool FirstSelection(const std::vector<ShellCommand>& rest, std::vector<std::u16string>* names) {
  for (const ShellCommand& stage : rest) {
    if (!Same(stage.verb, u"Select-Object")) continue;
    *names = SelectedNames(stage);
    return true;
  }
  return false;
}

// Creates a folder and its parents on the disk a Windows path maps to.
void MakeFolders(const std::u16string& windowsPath) {
  VqMappedPath mapped;
  if (VqMapWindowsPath(windowsPath.c_str(), &mapped) != ERROR_SUCCESS) return;
  std::string path = mapped.local;
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      std::string part = path.substr(0, at);
      if (::mkdir(part.c_str(), kVqPrivateFolderMode) != 0 && errno != EEXIST) return;
    }
  }
}

// "D:\Data\DB1.edb" gives "D:\Data"; a path without a backslash gives empty text.
std::u16string ParentFolder(const std::u16string& path) {
  size_t at = path.find_last_of(u'\\');
  return at == std::u16string::npos ? std::u16string() : path.substr(0, at);
}

// "$_.Property -eq 'value'" and "$_.Property -ne $null".
struct Filter {
  // The property name without its "$_." prefix.
  std::u16string property;
  bool equal = true;
  // When set, the comparison is with $null and the value field is not used.
  bool againstNull = false;
  std::u16string value;
};

// Reuses the shell line parser: the property reference arrives as the verb and the operator as a
// named parameter carrying the operand. "$_.Database -eq 'DB1'" thus has the verb "$_.Database"
// and one parameter "eq" with the value "DB1". Exactly one command with one named parameter is
// accepted, so combined conditions are refused rather than half applied.
bool ParseFilter(const std::u16string& block, Filter* filter) {
  std::vector<ShellCommand> parts;
  std::u16string error;
  if (!ParseShellLine(block, &parts, &error) || parts.size() != 1) return false;
  const ShellCommand& c = parts.front();
  if (c.verb.compare(0, 3, u"$_.") != 0 || c.named.size() != 1) return false;
  filter->property = c.verb.substr(3);
  const ShellParameter& op = c.named.front();
  if (Same(op.name, u"eq")) {
    filter->equal = true;
  } else if (Same(op.name, u"ne")) {
    filter->equal = false;
  } else {
    return false;
  }
  if (op.value.kind == ShellArgument::Kind::kVariable && Same(op.value.text, u"null")) {
    filter->againstNull = true;
  } else {
    filter->value = op.value.text;
  }
  return true;
}

// A property that the record lacks counts as null, and so does an empty one. With "-ne" the result
// is simply inverted, so a record without the property passes "-ne 'x'" but fails "-ne $null".
bool FilterPasses(const Filter& filter, const ShellRecord& record) {
  const std::u16string* found = nullptr;
  for (const auto& field : record.fields) {
    if (Same(field.first, filter.property)) found = &field.second;
  }
  bool matches = filter.againstNull ? (!found || found->empty()) : (found && Same(*found, filter.value));
  return filter.equal ? matches : !matches;
}

}  // namespace

// The document is read anew for each call, so a removal takes effect on the next lookup. A
// document without the "removed" key means that nothing has been removed. The cast is needed
// because state() is called on a non-const lab; only Read is used on it here.
bool IsRemovedFromLab(const lab::Lab& lab, const std::u16string& guid) {
  nlohmann::json state;
  const_cast<lab::Lab&>(lab).state().Read(kShellState, &state);
  if (!state.contains("removed")) return false;
  for (const auto& entry : state["removed"]) {
    if (entry.is_string() && Same(Wide(entry.get<std::string>()), guid)) return true;
  }
  return false;
}

// Only the GUID is recorded; the object stays in the lab's lists, and code that walks those lists
// has to filter it out. The first push_back turns the missing "removed" entry into an array. A
// GUID listed twice does no harm, as the search stops at the first match.
lab::LabStatus MarkRemovedInLab(lab::Lab& lab, const std::u16string& guid) {
  std::string text = Narrow(guid);
  return lab.state().Update(kShellState, [&](nlohmann::json& document) { document["removed"].push_back(text); });
}

bool LabShell::IsRemoved(const std::u16string& guid) const { return IsRemovedFromLab(*lab_, guid); }

// The returned pointer belongs to the lab, as with the other Find methods; null means no match.
const Server* LabShell::FindServer(const std::u16string& key) const {
  for (const auto& server : lab_->organisation().servers) {
    if (Same(server->name, key) || Same(server->fqdn, key) || Same(server->identity, key) ||
        Same(server->distinguishedName, key)) {
      return server.get();
    }
  }
  return nullptr;
}

// Matches the identity, distinguished name or GUID, but not the bare group name. Removed groups
// are skipped before the comparison, so they cannot hide a later group with the same identity.
const StorageGroup* LabShell::FindGroup(const std::u16string& key) const {
  for (const auto& server : lab_->organisation().servers) {
    for (const auto& group : server->storageGroups) {
      if (IsRemoved(group->guid.ToString())) continue;
      if (Same(group->identity, key) || Same(group->distinguishedName, key) || Same(group->guid.ToString(), key)) {
        return group.get();
      }
    }
  }
  return nullptr;
}

// An identity, distinguished name or GUID match returns at once. A match on the bare name is only
// remembered, and used when the whole search finds nothing better. If two servers each have a
// "DB1", the key "DB1" gives the first in the organisation's order, while the full identity
// reaches either.
const Database* LabShell::FindDatabase(const std::u16string& key, DatabaseKind kind) const {
  const Database* byName = nullptr;
  for (const auto& server : lab_->organisation().servers) {
    for (const Database* database : lab_->Databases(*server)) {
      if (database->kind != kind || IsRemoved(database->guid.ToString())) continue;
      if (Same(database->identity, key) || Same(database->distinguishedName, key) ||
          Same(database->guid.ToString(), key)) {
        return database;
      }
      if (!byName && Same(database->name, key)) byName = database;
    }
  }
  return byName;
}

const Mailbox* LabShell::FindMailbox(const std::u16string& key) const { return lab_->FindMailboxByShellKey(key); }

ShellRecord LabShell::ServerRecord(const Server& server) const {
  ShellRecord r;
  r.Add(u"Name", server.name);
  r.Add(u"Identity", server.identity);
  r.Add(u"Domain", server.domain);
  r.Add(u"Fqdn", server.fqdn);
  r.Add(u"Edition", server.edition);
  r.Add(u"AdminDisplayVersion", server.versionText);
  r.Add(u"IsMailboxServer", Bool(server.mailboxRole));
  r.Add(u"IsClientAccessServer", Bool(server.clientAccessRole));
  r.Add(u"DataPath", server.dataPath);
  r.Add(u"DistinguishedName", server.distinguishedName);
  return r;
}

ShellRecord LabShell::GroupRecord(const StorageGroup& group) const {
  ShellRecord r;
  r.Add(u"Name", group.name);
  r.Add(u"Identity", group.identity);
  r.Add(u"Server", group.server ? group.server->name : std::u16string());
  r.Add(u"LogFolderPath", group.logFolderPath);
  r.Add(u"SystemFolderPath", group.systemFolderPath);
  r.Add(u"LogFilePrefix", group.logFilePrefix);
  r.Add(u"Replicated", group.replicated);
  r.Add(u"Recovery", Bool(group.recovery));
  r.Add(u"Guid", group.guid.ToString());
  r.Add(u"DistinguishedName", group.distinguishedName);
  return r;
}

// The set of fields varies: "StorageGroup" appears only for a database inside a group,
// "PublicFolderDatabase" only for a mailbox database, and "Mounted" only when status is asked for.
// Look fields up by name, not by position.
ShellRecord LabShell::DatabaseRecord(const Database& database, bool status) const {
  ShellRecord r;
  r.Add(u"Name", database.name);
  r.Add(u"Identity", database.identity);
  r.Add(u"Server", database.activeServer);
  if (database.storageGroup) r.Add(u"StorageGroup", database.storageGroup->identity);
  r.Add(u"Recovery", Bool(database.recovery));
  r.Add(u"Guid", database.guid.ToString());
  r.Add(u"ReplicationType", database.replicationType);
  r.Add(u"LogFolderPath", database.logFolderPath);
  r.Add(u"LogFilePrefix", database.logFilePrefix);
  r.Add(u"EdbFilePath", database.edbFilePath);
  if (database.kind == DatabaseKind::kMailbox) {
    r.Add(u"PublicFolderDatabase", database.publicDatabase ? database.publicDatabase->identity : std::u16string());
  }
  r.Add(u"AllowFileRestore", Bool(lab_->AllowsFileRestore(database)));
  if (status) r.Add(u"Mounted", Bool(lab_->IsMounted(database)));
  r.Add(u"ObjectCategory", database.objectCategory);
  r.Add(u"DistinguishedName", database.distinguishedName);
  return r;
}

ShellRecord LabShell::MailboxRecord(const Mailbox& mailbox, const std::vector<std::u16string>* keep) const {
  ShellRecord r;
  r.fields.reserve(keep ? keep->size() : 13);
  // A field is made only when it is kept.
  auto add = [&](const char16_t* key, const auto& value) {
    if (keep && std::none_of(keep->begin(), keep->end(), [key](const std::u16string& name) { return Same(name, key); }))
      return;
    r.Add(key, value());
  };
  add(u"Identity", [&] { return mailbox.identity; });
  add(u"Alias", [&] { return mailbox.alias; });
  add(u"DisplayName", [&] { return mailbox.displayName; });
  add(u"Database", [&] { return mailbox.database ? mailbox.database->identity : std::u16string(); });
  add(u"Guid", [&] { return mailbox.guid.ToString(); });
  add(u"RecipientTypeDetails", [&] { return mailbox.recipientTypeDetails; });
  add(u"WindowsEmailAddress", [&] { return mailbox.smtpAddress; });
  add(u"PrimarySmtpAddress", [&] { return mailbox.smtpAddress; });
  add(u"UserPrincipalName", [&] { return mailbox.userPrincipalName; });
  add(u"SamAccountName", [&] { return mailbox.samAccountName; });
  add(u"LegacyExchangeDN", [&] { return mailbox.legacyDn; });
  add(u"DistinguishedName", [&] { return mailbox.distinguishedName; });
  add(u"IsValid", [&] { return Bool(mailbox.valid); });
  return r;
}

bool LabShell::Run(const std::u16string& line, std::vector<ShellRecord>* records, std::u16string* error) {
  records->clear();
  std::vector<ShellCommand> pipeline;
  if (!ParseShellLine(line, &pipeline, error)) return false;
  const ShellCommand command = std::move(pipeline.front());
  pipeline.erase(pipeline.begin());
  const std::vector<ShellCommand>& rest = pipeline;
  if (!RunCommand(command, rest, records, error)) return false;
  // Select-Object keeps the named properties, in the order named.
  for (const ShellCommand& stage : rest) {
    if (!Same(stage.verb, u"Select-Object")) continue;
    const std::vector<std::u16string> names = SelectedNames(stage);
    for (ShellRecord& record : *records) {
      ShellRecord selected;
      selected.fields.reserve(names.size());
      for (const std::u16string& name : names) {
        std::u16string value;
        for (const auto& field : record.fields) {
          if (Same(field.first, name)) {
            value = field.second;
            break;
          }
        }
        selected.fields.emplace_back(name, std::move(value));
      }
      record = std::move(selected);
    }
  }
  return true;
}

bool LabShell::RunCommand(const ShellCommand& command, const std::vector<ShellCommand>& rest,
                          std::vector<ShellRecord>* records, std::u16string* error) {
  const std::u16string& verb = command.verb;
  // Only Select-Object and the statistics filters may follow a command.
  for (const ShellCommand& stage : rest) {
    bool known =
        Same(stage.verb, u"Select-Object") ||
        ((Same(stage.verb, u"Where") || Same(stage.verb, u"Where-Object")) && Same(verb, u"Get-MailboxStatistics"));
    if (!known) {
      *error = u"The term '" + stage.verb + u"' is not recognized in this pipeline.";
      return false;
    }
  }
  if (Same(verb, u"get-ExchangeServer")) return GetExchangeServer(command, records, error);
  if (Same(verb, u"get-storagegroup")) return GetStorageGroup(command, records, error);
  if (Same(verb, u"get-mailboxdatabase")) return GetDatabase(command, DatabaseKind::kMailbox, records, error);
  if (Same(verb, u"get-publicfolderdatabase")) return GetDatabase(command, DatabaseKind::kPublic, records, error);
  if (Same(verb, u"Get-Mailbox")) {
    std::vector<std::u16string> kept;
    return GetMailbox(command, FirstSelection(rest, &kept) ? &kept : nullptr, records, error);
  }
  if (Same(verb, u"Get-MailboxStatistics")) return GetMailboxStatistics(command, rest, records, error);
  if (Same(verb, u"Mount-Database")) return MountOrDismount(command, true, error);
  if (Same(verb, u"Dismount-Database")) return MountOrDismount(command, false, error);
  if (Same(verb, u"Set-MailboxDatabase")) return SetAllowFileRestore(command, DatabaseKind::kMailbox, error);
  if (Same(verb, u"Set-PublicFolderDatabase")) return SetAllowFileRestore(command, DatabaseKind::kPublic, error);
  if (Same(verb, u"new-storagegroup")) return NewStorageGroup(command, records, error);
  if (Same(verb, u"new-mailboxdatabase")) return NewDatabase(command, DatabaseKind::kMailbox, records, error);
  if (Same(verb, u"new-publicfolderdatabase")) return NewDatabase(command, DatabaseKind::kPublic, records, error);
  if (Same(verb, u"Enable-Mailbox")) return EnableMailbox(command, false, error);
  if (Same(verb, u"Connect-Mailbox")) return EnableMailbox(command, true, error);
  if (Same(verb, u"New-ManagementRoleAssignment")) return NewRoleAssignment(command, error);
  if (Same(verb, u"remove-storagegroup")) return Remove(command, u"storagegroup", error);
  if (Same(verb, u"remove-mailboxdatabase")) return Remove(command, u"mailboxdatabase", error);
  if (Same(verb, u"remove-publicfolderdatabase")) return Remove(command, u"publicfolderdatabase", error);
  static const char16_t* const kCopyVerbs[] = {u"Get-MailboxDatabaseCopyStatus", u"Suspend-MailboxDatabaseCopy",
                                               u"Resume-MailboxDatabaseCopy",    u"Update-MailboxDatabaseCopy",
                                               u"Suspend-StorageGroupCopy",      u"Resume-StorageGroupCopy",
                                               u"Update-StorageGroupCopy",       u"Get-StorageGroupCopyStatus"};
  for (const char16_t* copyVerb : kCopyVerbs) {
    if (Same(verb, copyVerb)) return CopyCommand(command, copyVerb, records, error);
  }
  *error = u"The term '" + verb + u"' is not recognized as the name of a cmdlet.";
  return false;
}

bool LabShell::GetExchangeServer(const ShellCommand& command, std::vector<ShellRecord>* records,
                                 std::u16string* error) {
  std::u16string key = ArgumentText(command, u"identity");
  // Without an identity the command lists all servers; with one, an unknown server is an error.
  if (key.empty()) {
    for (const auto& server : lab_->organisation().servers) records->push_back(ServerRecord(*server));
    return true;
  }
  const Server* server = FindServer(key);
  if (!server) {
    *error = u"The operation couldn't be performed because object '" + key + u"' couldn't be found.";
    return false;
  }
  records->push_back(ServerRecord(*server));
  return true;
}

bool LabShell::GetStorageGroup(const ShellCommand& command, std::vector<ShellRecord>* records, std::u16string* error) {
  if (const ShellArgument* server = command.Find(u"server")) {
    const Server* found = FindServer(server->text);
    if (!found) {
      *error = u"Server '" + server->text + u"' couldn't be found.";
      return false;
    }
    for (const auto& group : found->storageGroups) {
      if (!IsRemoved(group->guid.ToString())) records->push_back(GroupRecord(*group));
    }
    return true;
  }
  std::u16string key = ArgumentText(command, u"identity");
  const StorageGroup* group = FindGroup(key);
  if (!group) {
    *error = u"Storage group '" + key + u"' couldn't be found.";
    return false;
  }
  records->push_back(GroupRecord(*group));
  return true;
}

bool LabShell::GetDatabase(const ShellCommand& command, DatabaseKind kind, std::vector<ShellRecord>* records,
                           std::u16string* error) {
  bool status = command.IsTrue(u"status");
  // The scope is chosen in a fixed order: server, then storage group, then a single identity. The
  // first two can succeed with no records, while an identity that matches nothing is an error.
  if (const ShellArgument* server = command.Find(u"server")) {
    const Server* found = FindServer(server->text);
    if (!found) {
      *error = u"Server '" + server->text + u"' couldn't be found.";
      return false;
    }
    for (const Database* database : lab_->Databases(*found)) {
      // Mailbox and public folder databases share one list, so the kind must be tested as well as
      // the removal.
      if (database->kind == kind && !IsRemoved(database->guid.ToString())) {
        records->push_back(DatabaseRecord(*database, status));
      }
    }
    return true;
  }
  if (const ShellArgument* groupKey = command.Find(u"storagegroup")) {
    const StorageGroup* group = FindGroup(groupKey->text);
    if (!group) {
      *error = u"Storage group '" + groupKey->text + u"' couldn't be found.";
      return false;
    }
    for (const auto& database : group->databases) {
      if (database->kind == kind && !IsRemoved(database->guid.ToString())) {
        records->push_back(DatabaseRecord(*database, status));
      }
    }
    return true;
  }
  std::u16string key = ArgumentText(command, u"identity");
  const Database* database = FindDatabase(key, kind);
  if (!database) {
    *error = u"Database '" + key + u"' couldn't be found.";
    return false;
  }
  records->push_back(DatabaseRecord(*database, status));
  return true;
}

bool LabShell::GetMailbox(const ShellCommand& command, const std::vector<std::u16string>* keep,
                          std::vector<ShellRecord>* records, std::u16string* error) {
  // The shell's state, read when a mailbox's connection is first asked.
  nlohmann::json state;
  bool stateRead = false;
  auto connectedTo = [&](const Mailbox& mailbox) -> std::u16string {
    if (!stateRead) {
      lab_->state().Read(kShellState, &state);
      stateRead = true;
    }
    if (!state.contains("connected")) return std::u16string();
    std::string guid = Narrow(mailbox.guid.ToString());
    if (state["connected"].contains(guid)) {
      return Wide(state["connected"][guid].get<std::string>());
    }
    return std::u16string();
  };
  if (const ShellArgument* databaseKey = command.Find(u"database")) {
    const Database* database = FindDatabase(databaseKey->text, DatabaseKind::kMailbox);
    if (!database) {
      *error = u"Database '" + databaseKey->text + u"' couldn't be found.";
      return false;
    }
    for (const Mailbox* mailbox : lab_->Mailboxes()) {
      std::u16string connected = connectedTo(*mailbox);
      bool here = connected.empty() ? (mailbox->database == database && !mailbox->disconnected)
                                    : Same(connected, database->identity);
      if (here) {
        ShellRecord record = MailboxRecord(*mailbox, keep);
        if (!connected.empty()) {
          for (auto& field : record.fields)
            if (field.first == u"Database") field.second = database->identity;
        }
        records->push_back(std::move(record));
      }
    }
    return true;
  }
  std::u16string key = ArgumentText(command, u"identity");
  const Mailbox* mailbox = FindMailbox(key);
  if (!mailbox || (mailbox->disconnected && connectedTo(*mailbox).empty())) {
    *error = u"The operation couldn't be performed because object '" + key + u"' couldn't be found.";
    return false;
  }
  records->push_back(MailboxRecord(*mailbox, keep));
  return true;
}

bool LabShell::GetMailboxStatistics(const ShellCommand& command, const std::vector<ShellCommand>& filters,
                                    std::vector<ShellRecord>* records, std::u16string* error) {
  // The server must be given by name of parameter; a positional text is not taken as the server.
  const Server* server = FindServer(ArgumentText(command, u"server", false));
  if (!server) {
    *error = u"Server couldn't be found.";
    return false;
  }
  std::vector<Filter> parsed;
  // All filters are parsed before any mailbox is looked at, so an unsupported one fails the
  // command without partial records. Select-Object is left to Run, which applies it afterwards;
  // the filters can therefore test fields that the final output drops.
  for (const ShellCommand& stage : filters) {
    if (Same(stage.verb, u"Select-Object")) continue;
    Filter filter;
    if (stage.positional.empty() || stage.positional.front().kind != ShellArgument::Kind::kScriptBlock ||
        !ParseFilter(stage.positional.front().text, &filter)) {
      *error = u"Unsupported filter.";
      return false;
    }
    parsed.push_back(filter);
  }
  nlohmann::json state;
  lab_->state().Read(kShellState, &state);
  for (const Database* database : lab_->Databases(*server)) {
    for (const auto& mailbox : database->mailboxes) {
      bool connected = state.contains("connected") && state["connected"].contains(Narrow(mailbox->guid.ToString()));
      ShellRecord r;
      r.Add(u"DisplayName", mailbox->displayName);
      r.Add(u"Identity", mailbox->guid.ToString());
      r.Add(u"Database", database->identity);
      // A disconnected mailbox gets one fixed date, and an empty text once Connect-Mailbox has
      // recorded it. The filter "$_.DisconnectDate -ne $null" thereby keeps just the mailboxes
      // that are still disconnected.
      r.Add(u"DisconnectDate", mailbox->disconnected && !connected ? u"2026-01-01 00:00:00" : u"");
      bool pass = true;
      // A record must pass all filters. They see only the four fields above; any other property
      // counts as null.
      for (const Filter& filter : parsed) pass = pass && FilterPasses(filter, r);
      if (pass) records->push_back(std::move(r));
    }
  }
  return true;
}

bool LabShell::MountOrDismount(const ShellCommand& command, bool mount, std::u16string* error) {
  std::u16string key = ArgumentText(command, u"identity");
  // The command does not say which kind of database it means, so mailbox databases are tried first
  // and public folder databases second. A name used by both kinds reaches the mailbox database.
  const Database* database = FindDatabase(key, DatabaseKind::kMailbox);
  if (!database) database = FindDatabase(key, DatabaseKind::kPublic);
  if (!database) {
    *error = u"Database '" + key + u"' couldn't be found.";
    return false;
  }
  // There is no prompt to answer here, so dismounting requires Confirm to be present and false, as
  // in "-Confirm:$false". Leaving it out is refused. Mounting needs no confirmation.
  if (!mount && !(command.Has(u"Confirm") && !command.IsTrue(u"Confirm"))) {
    *error = u"Confirmation required.";
    return false;
  }
  lab::LabStatus status = lab_->SetMounted(*database, mount);
  if (!status.ok()) {
    *error = Wide(status.ToString());
    return false;
  }
  return true;
}

bool LabShell::SetAllowFileRestore(const ShellCommand& command, DatabaseKind kind, std::u16string* error) {
  std::u16string key = ArgumentText(command, u"identity");
  const Database* database = FindDatabase(key, kind);
  const ShellArgument* allow = command.Find(u"AllowFileRestore");
  // The value has to be a shell variable such as $true or $false; a quoted 'true' is refused. Of
  // the variables, only $true switches the setting on, and any other switches it off.
  if (!database || !allow || allow->kind != ShellArgument::Kind::kVariable) {
    *error = u"Database '" + key + u"' couldn't be changed.";
    return false;
  }
  lab::LabStatus status = lab_->SetAllowFileRestore(*database, Same(allow->text, u"true"));
  if (!status.ok()) {
    *error = Wide(status.ToString());
    return false;
  }
  return true;
}

bool LabShell::NewStorageGroup(const ShellCommand& command, std::vector<ShellRecord>* records, std::u16string* error) {
  std::u16string name = ArgumentText(command, u"name", false);
  const Server* server = FindServer(ArgumentText(command, u"server", false));
  if (name.empty() || !server || server->layout != lab::ServerLayout::kStorageGroups) {
    *error = u"A storage group can't be created there.";
    return false;
  }
  nlohmann::json definition = {{"name", Narrow(name)}};
  std::u16string logFolder = ArgumentText(command, u"LogFolderPath", false);
  std::u16string systemFolder = ArgumentText(command, u"SystemFolderPath", false);
  if (!logFolder.empty()) definition["logFolderPath"] = Narrow(logFolder);
  if (!systemFolder.empty()) definition["systemFolderPath"] = Narrow(systemFolder);
  const StorageGroup* group = nullptr;
  lab::LabStatus status = lab_->CreateStorageGroup(*server, definition, &group);
  if (!status.ok() || !group) {
    *error = Wide(status.ToString());
    return false;
  }
  MakeFolders(group->logFolderPath);
  MakeFolders(group->systemFolderPath);
  records->push_back(GroupRecord(*group));
  return true;
}

bool LabShell::NewDatabase(const ShellCommand& command, DatabaseKind kind, std::vector<ShellRecord>* records,
                           std::u16string* error) {
  std::u16string name = ArgumentText(command, u"name", false);
  const Server* server = nullptr;
  const StorageGroup* group = nullptr;
  if (const ShellArgument* groupKey = command.Find(u"storagegroup")) {
    group = FindGroup(groupKey->text);
    server = group ? group->server : nullptr;
  } else {
    server = FindServer(ArgumentText(command, u"server", false));
    if (server && server->layout != lab::ServerLayout::kDatabases) server = nullptr;
  }
  if (name.empty() || !server) {
    *error = u"A database can't be created there.";
    return false;
  }
  nlohmann::json definition = {{"kind", kind == DatabaseKind::kMailbox ? "mailbox" : "public"}, {"name", Narrow(name)}};
  std::u16string edb = ArgumentText(command, u"EdbFilePath", false);
  std::u16string logFolder = ArgumentText(command, u"LogFolderPath", false);
  std::u16string publicDatabase = ArgumentText(command, u"PublicFolderDatabase", false);
  if (!edb.empty()) definition["edbFilePath"] = Narrow(edb);
  if (!logFolder.empty()) definition["logFolderPath"] = Narrow(logFolder);
  if (!publicDatabase.empty()) {
    const Database* found = FindDatabase(publicDatabase, DatabaseKind::kPublic);
    if (!found) {
      *error = u"Public folder database '" + publicDatabase + u"' couldn't be found.";
      return false;
    }
    definition["publicFolderDatabase"] = Narrow(found->identity);
  }
  const Database* database = nullptr;
  lab::LabStatus status = lab_->CreateDatabase(*server, group, definition, &database);
  if (!status.ok() || !database) {
    *error = Wide(status.ToString());
    return false;
  }
  if (!database->logFolderPath.empty()) MakeFolders(database->logFolderPath);
  if (!database->edbFilePath.empty()) MakeFolders(ParentFolder(database->edbFilePath));
  records->push_back(DatabaseRecord(*database, false));
  return true;
}

bool LabShell::EnableMailbox(const ShellCommand& command, bool connect, std::u16string* error) {
  std::u16string identity = ArgumentText(command, u"Identity", false);
  const Database* database = FindDatabase(ArgumentText(command, u"Database", false), DatabaseKind::kMailbox);
  if (!database) {
    *error = u"Database couldn't be found.";
    return false;
  }
  if (connect) {
    const Mailbox* mailbox = FindMailbox(identity);
    if (!mailbox || !mailbox->disconnected || !(command.Has(u"Confirm") && !command.IsTrue(u"Confirm"))) {
      *error = u"Disconnected mailbox '" + identity + u"' couldn't be found.";
      return false;
    }
    std::string guid = Narrow(mailbox->guid.ToString());
    std::string target = Narrow(database->identity);
    lab::LabStatus status =
        lab_->state().Update(kShellState, [&](nlohmann::json& document) { document["connected"][guid] = target; });
    if (!status.ok()) {
      *error = Wide(status.ToString());
      return false;
    }
    return true;
  }
  // "<domain>/<user>": the user becomes the alias of the new mailbox.
  size_t slash = identity.find_last_of(u'/');
  std::u16string user = slash == std::u16string::npos ? identity : identity.substr(slash + 1);
  if (user.empty() || FindMailbox(user)) {
    *error = u"User '" + identity + u"' already has a mailbox or couldn't be found.";
    return false;
  }
  const Mailbox* created = nullptr;
  lab::LabStatus status =
      lab_->CreateMailbox(*database, {{"alias", Narrow(user)}, {"displayName", Narrow(user)}}, &created);
  if (!status.ok()) {
    *error = Wide(status.ToString());
    return false;
  }
  return true;
}

bool LabShell::NewRoleAssignment(const ShellCommand& command, std::u16string* error) {
  std::u16string name = ArgumentText(command, u"Name", false);
  std::u16string role = ArgumentText(command, u"Role", false);
  std::u16string user = ArgumentText(command, u"User", false);
  if (name.empty() || role.empty() || user.empty()) {
    *error = u"A parameter is missing.";
    return false;
  }
  bool exists = false;
  // The search and the append happen in one Update call, so the check is made on the very document
  // that gets changed. On first use operator[] creates "roleAssignments" as null, which the loop
  // passes over and push_back turns into an array.
  lab::LabStatus status = lab_->state().Update(kShellState, [&](nlohmann::json& document) {
    for (const auto& entry : document["roleAssignments"]) {
      if (entry.value("name", "") == Narrow(name)) exists = true;
    }
    if (!exists) {
      document["roleAssignments"].push_back({{"name", Narrow(name)}, {"role", Narrow(role)}, {"user", Narrow(user)}});
    }
  });
  // A duplicate leaves the list as it was, and Update can still succeed; the exists flag is what
  // makes the command fail then.
  if (!status.ok() || exists) {
    *error = exists ? u"The role assignment '" + name + u"' already exists." : Wide(status.ToString());
    return false;
  }
  return true;
}

bool LabShell::Remove(const ShellCommand& command, const char16_t* kind, std::u16string* error) {
  std::u16string key = ArgumentText(command, u"identity");
  std::u16string guid;
  if (Same(kind, u"storagegroup")) {
    const StorageGroup* group = FindGroup(key);
    // Starts true only if the group was found. Removed databases stay in the group's list, so the
    // group counts as empty when each one is marked as removed. Databases must therefore be
    // removed before their group.
    bool empty = group != nullptr;
    if (group) {
      for (const auto& database : group->databases) empty = empty && IsRemoved(database->guid.ToString());
    }
    if (!group || !empty) {
      *error = u"Storage group '" + key + u"' couldn't be removed.";
      return false;
    }
    guid = group->guid.ToString();
  } else {
    const Database* database =
        FindDatabase(key, Same(kind, u"mailboxdatabase") ? DatabaseKind::kMailbox : DatabaseKind::kPublic);
    if (!database) {
      *error = u"Database '" + key + u"' couldn't be found.";
      return false;
    }
    guid = database->guid.ToString();
  }
  // Checked after the lookup, so an unknown object is reported as such even without a
  // confirmation. Nothing has been changed up to this point.
  if (!(command.Has(u"Confirm") && !command.IsTrue(u"Confirm"))) {
    *error = u"Confirmation required.";
    return false;
  }
  lab::LabStatus status = MarkRemovedInLab(*lab_, guid);
  if (!status.ok()) {
    *error = Wide(status.ToString());
    return false;
  }
  return true;
}

bool LabShell::CopyCommand(const ShellCommand& command, const std::u16string& verb, std::vector<ShellRecord>* records,
                           std::u16string* error) {
  std::u16string key = ArgumentText(command, u"identity");
  nlohmann::json state;
  lab_->state().Read(kShellState, &state);
  bool groupCopy = verb.find(u"StorageGroup") != std::u16string::npos;
  if (groupCopy) {
    const StorageGroup* group = FindGroup(key);
    if (!group || group->copyStatus.empty()) {
      *error = u"Storage group '" + key + u"' has no copy.";
      return false;
    }
    std::string id = Narrow(group->identity);
    if (Same(verb, u"Get-StorageGroupCopyStatus")) {
      std::u16string summary = group->copyStatus;
      if (state.contains("groupCopies") && state["groupCopies"].contains(id)) {
        summary = Wide(state["groupCopies"][id].get<std::string>());
      }
      ShellRecord r;
      r.Add(u"Identity", group->identity);
      r.Add(u"SummaryCopyStatus", summary);
      records->push_back(std::move(r));
      return true;
    }
    std::string next = Same(verb, u"Suspend-StorageGroupCopy") ? "Suspended" : "Healthy";
    if (!Same(verb, u"Resume-StorageGroupCopy") && !(command.Has(u"Confirm") && !command.IsTrue(u"Confirm"))) {
      *error = u"Confirmation required.";
      return false;
    }
    lab::LabStatus status =
        lab_->state().Update(kShellState, [&](nlohmann::json& document) { document["groupCopies"][id] = next; });
    return status.ok();
  }
  if (Same(verb, u"Get-MailboxDatabaseCopyStatus")) {
    const Database* database = FindDatabase(key, DatabaseKind::kMailbox);
    if (!database) {
      *error = u"Database '" + key + u"' couldn't be found.";
      return false;
    }
    ShellRecord active;
    active.Add(u"Identity", database->name + u"\\" + database->activeServer);
    active.Add(u"ActiveCopy", u"True");
    active.Add(u"Status", lab_->IsMounted(*database) ? u"Mounted" : u"Dismounted");
    records->push_back(std::move(active));
    for (const lab::DatabaseCopy& copy : database->passiveCopies) {
      std::u16string id = database->name + u"\\" + copy.server;
      std::u16string status = copy.status;
      std::string narrow = Narrow(id);
      if (state.contains("copies") && state["copies"].contains(narrow)) {
        status = Wide(state["copies"][narrow].get<std::string>());
      }
      ShellRecord r;
      r.Add(u"Identity", id);
      r.Add(u"ActiveCopy", u"False");
      r.Add(u"Status", status);
      records->push_back(std::move(r));
    }
    return true;
  }
  // "<database>\<server>" of a passive copy.
  size_t slash = key.find_last_of(u'\\');
  const Database* database =
      slash == std::u16string::npos ? nullptr : FindDatabase(key.substr(0, slash), DatabaseKind::kMailbox);
  bool known = false;
  if (database) {
    for (const lab::DatabaseCopy& copy : database->passiveCopies)
      known = known || Same(copy.server, key.substr(slash + 1));
  }
  if (!known) {
    *error = u"Database copy '" + key + u"' couldn't be found.";
    return false;
  }
  if (!(command.Has(u"Confirm") && !command.IsTrue(u"Confirm"))) {
    *error = u"Confirmation required.";
    return false;
  }
  std::string next = Same(verb, u"Suspend-MailboxDatabaseCopy") ? "Suspended" : "Healthy";
  std::string id = Narrow(key);
  lab::LabStatus status =
      lab_->state().Update(kShellState, [&](nlohmann::json& document) { document["copies"][id] = next; });
  return status.ok();
}

}  // namespace vq::admin
