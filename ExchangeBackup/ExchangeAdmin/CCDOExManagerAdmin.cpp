// The manager's administrative operations: creating storage groups,
// server-level databases and public folder trees, deleting what the lists
// hold, the edition's capacity limits and the database count.
#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"

#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "ExchangeBackup/ExchangeAdmin/WmiServerType.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace CDOEXProc {

namespace {

bool SameName(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && VqWcsICmp(a.c_str(), b.c_str()) == 0;
}

template <class Node>
Node* FindByName(CVqCriticalSection& lock, std::vector<Node*>& list, const std::u16string& name) {
  return FindNodeByName<Node, CVqCriticalSection, CVqAutoLock>(lock, list, name);
}

// Looks for the first node of that name and deletes it in Exchange before the list forgets it. The
// lock is held through Delete, which may run a shell command, because the iterator must stay valid
// until the erase; other users of the list wait that long.
template <class Node>
bool DeleteByName(CVqCriticalSection& lock, std::vector<Node*>& list, const std::u16string& name) {
  CVqAutoLock guard(lock);
  for (auto it = list.begin(); it != list.end(); ++it) {
    Node* node = *it;
    if (!SameName(node->GetRecord()->name, name)) continue;
    // A node that could not be deleted stays in the list, so the model still shows what the server
    // has.
    if (!node->Delete()) return false;
    // The erase ends the iterator, so the node's pointer was saved beforehand and the loop is left
    // at once. Release gives up the list's reference; a caller with its own can still use the
    // node.
    list.erase(it);
    node->Release();
    return true;
  }
  return false;
}

// Brings the edition text to one case, so the search for "standard" finds "Standard" as well.
std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

template <class Database>
bool CountsAsMounted(Database* database) {
  // A status that cannot be read counts as not mounted: the call has to succeed and to report 0.
  int32_t state = -1;
  return database->GetStatus(&state) && state == 0;
}

}  // namespace

CCDOExStoreGroup* CCDOExManager::CreateStoreGroup(std::u16string name) {
  if (!loaded_ || HoldsControlCharacter(name)) return nullptr;
  std::u16string firstGroupName;
  {
    CVqAutoLock guard(groupLock_);
    for (CCDOExStoreGroup* group : groups_) {
      const std::u16string& groupName = group->GetRecord()->name;
      if (firstGroupName.empty()) firstGroupName = groupName;
      if (SameName(groupName, name)) {
        group->AddRef();
        return group;
      }
    }
  }
  if (runner_) {
    std::u16string quotedName = QuoteForCommand(name);
    std::u16string quotedPath = QuoteForCommand(dataPath_);
    std::u16string output;
    std::u16string_view record;
    if (!RunShellCommand(runner_.Get(),
                         VqFormatString(u"new-storagegroup -name '%s' -server '%s' -LogFolderPath '%s\\%s' "
                                        u"-SystemFolderPath '%s\\%s'",
                                        quotedName.c_str(), QuoteForCommand(serverRecord_.name).c_str(),
                                        quotedPath.c_str(), quotedName.c_str(), quotedPath.c_str(), quotedName.c_str()),
                         &output) ||
        !FirstReplyRecord(output, &record)) {
      return nullptr;
    }
    CCDOExStoreGroup* group = new CCDOExStoreGroup(this, runner_.Get());
    std::u16string replication, identity;
    KeepShellNode<CVqAutoLock>(groupLock_, groups_, group, record,
                               {{u"Name", &group->GetRecord()->name},
                                {u"Identity", &identity},
                                {u"Guid", &group->groupGuid},
                                {u"LogFolderPath", &group->logFolderPath},
                                {u"SystemFolderPath", &group->systemFolderPath},
                                {u"LogFilePrefix", &group->logFilePrefix},
                                {u"Replicated", &replication}});
    group->SetIdentity(identity);
    if (!ReplyValueIs(replication, u"None")) group->replicated = true;
    if (ReplyValueIs(replication, u"Local")) group->localReplication = true;
    return group;
  }
  if (!server_) return nullptr;
  vq::com::ComVariant list;
  std::vector<std::u16string> urls;
  if (FAILED(server_->get_StorageGroups(list.Out())) || !ReadUrlList(list, &urls) || urls.empty()) return nullptr;
  // The container part of the first group's URL: from the comma after that
  // group's name to the end.
  const std::u16string& first = urls.front();
  size_t at = firstGroupName.empty() ? std::u16string::npos : first.find(firstGroupName);
  size_t comma = first.find(u',', at == std::u16string::npos ? 0 : at + firstGroupName.size());
  if (comma == std::u16string::npos) return nullptr;
  std::u16string url = u"LDAP://" + directoryServer_ + u"/CN=" + name + first.substr(comma);
  NodeHolder<CCDOExStoreGroup> group(new CCDOExStoreGroup(this));
  vq::com::ComBstr urlText(url);
  if (!group->Create(urlText.Get(), name)) return nullptr;
  return KeepNewNode<CVqAutoLock>(groupLock_, groups_, group);
}

void CCDOExManager::ChooseDatabaseFolder(const std::u16string& name, std::u16string* folder, std::u16string* edbPath) {
  std::u16string base = dataPath_;
  if (base.empty() || base.back() != u'\\') base += u'\\';
  std::u16string safe = MakeSafeFileName(name);
  *folder = base + safe;
  for (int n = 0; GetFileAttributesW(folder->c_str()) != INVALID_FILE_ATTRIBUTES; ++n) {
    *folder = base + safe + VqFormatString(u"%d", n);
  }
  *edbPath = *folder + u"\\" + safe + u".edb";
}

CCDOExMDBProc* CCDOExManager::CreateMDB(std::u16string name, CCDOExPDBProc* publicDatabase) {
  // Without a public database the name is empty, and the command then leaves that parameter out.
  return NewMailboxDatabase(name, publicDatabase ? publicDatabase->Identity() : std::u16string());
}

CCDOExMDBProc* CCDOExManager::CreateMDBWithPDBName(std::u16string name, std::u16string publicDatabaseName) {
  return NewMailboxDatabase(name, publicDatabaseName);
}

CCDOExMDBProc* CCDOExManager::NewMailboxDatabase(const std::u16string& name, const std::u16string& publicDatabase) {
  if (!runner_ || !loaded_ || versionMode_ != 1) return nullptr;
  if (HoldsControlCharacter(name) || HoldsControlCharacter(publicDatabase)) return nullptr;
  if (CCDOExMDBProc* existing = FindByName(mailboxLock_, mailboxDatabases_, name)) return existing;
  std::u16string folder, edbPath;
  ChooseDatabaseFolder(name, &folder, &edbPath);
  std::u16string command =
      publicDatabase.empty()
          ? VqFormatString(u"new-mailboxdatabase -name '%s' -EdbFilePath '%s' -LogFolderPath '%s' -server '%s'",
                           QuoteForCommand(name).c_str(), QuoteForCommand(edbPath).c_str(),
                           QuoteForCommand(folder).c_str(), QuoteForCommand(serverRecord_.name).c_str())
          : VqFormatString(
                u"new-mailboxdatabase -name '%s' -EdbFilePath '%s' -LogFolderPath '%s' "
                u"-PublicFolderDatabase '%s' -server '%s'",
                QuoteForCommand(name).c_str(), QuoteForCommand(edbPath).c_str(), QuoteForCommand(folder).c_str(),
                QuoteForCommand(publicDatabase).c_str(), QuoteForCommand(serverRecord_.name).c_str());
  std::u16string output;
  std::u16string_view record;
  if (!RunShellCommand(runner_.Get(), command, &output) || !FirstReplyRecord(output, &record)) return nullptr;
  CCDOExMDBProc* database = new CCDOExMDBProc(this, runner_.Get());
  std::u16string guid, identity;
  KeepShellNode<CVqAutoLock>(mailboxLock_, mailboxDatabases_, database, record,
                             {{u"Name", &database->GetRecord()->name},
                              {u"Identity", &identity},
                              {u"Guid", &guid},
                              {u"LogFolderPath", &database->logFolderPath},
                              {u"LogFilePrefix", &database->logFilePrefix},
                              {u"EdbFilePath", &database->edbFilePath},
                              {u"PublicFolderDatabase", &database->defaultPublicDatabase},
                              {u"ObjectCategory", &database->domain}});
  database->TidyShellFields();
  database->TakeCreated(identity, guid);
  return database;
}

CCDOExPDBProc* CCDOExManager::CreatePDB(std::u16string name) {
  if (!runner_ || !loaded_ || versionMode_ != 1 || HoldsControlCharacter(name)) return nullptr;
  if (CCDOExPDBProc* existing = FindByName(publicLock_, publicDatabases_, name)) return existing;
  std::u16string folder, edbPath;
  ChooseDatabaseFolder(name, &folder, &edbPath);
  std::u16string output;
  std::u16string_view record;
  if (!RunShellCommand(runner_.Get(),
                       VqFormatString(u"new-publicfolderdatabase -name '%s' -EdbFilePath '%s' -LogFolderPath '%s' "
                                      u"-server '%s'",
                                      QuoteForCommand(name).c_str(), QuoteForCommand(edbPath).c_str(),
                                      QuoteForCommand(folder).c_str(), QuoteForCommand(serverRecord_.name).c_str()),
                       &output) ||
      !FirstReplyRecord(output, &record)) {
    return nullptr;
  }
  CCDOExPDBProc* database = new CCDOExPDBProc(this, runner_.Get());
  std::u16string guid, identity;
  KeepShellNode<CVqAutoLock>(publicLock_, publicDatabases_, database, record,
                             {{u"Name", &database->GetRecord()->name},
                              {u"Identity", &identity},
                              {u"Guid", &guid},
                              {u"LogFolderPath", &database->logFolderPath},
                              {u"LogFilePrefix", &database->logFilePrefix},
                              {u"EdbFilePath", &database->edbFilePath}});
  database->TakeCreated(identity, guid);
  return database;
}

CCDOExPublicFolderTree* CCDOExManager::CreatePublicFolderTree(std::u16string name) {
  if (runner_ || folderTreeBase_.empty() || HoldsControlCharacter(name)) return nullptr;
  if (CCDOExPublicFolderTree* existing = FindByName(treeLock_, trees_, name)) return existing;
  NodeHolder<CCDOExPublicFolderTree> tree(new CCDOExPublicFolderTree(this));
  vq::com::ComBstr url(u"LDAP://" + directoryServer_ + u"/CN=" + name + u"," + folderTreeBase_);
  if (!tree->Create(url.Get(), name)) {
    return nullptr;
  }
  return KeepNewNode<CVqAutoLock>(treeLock_, trees_, tree);
}

bool CCDOExManager::DeleteStoreGroup(const std::u16string& name) { return DeleteByName(groupLock_, groups_, name); }

bool CCDOExManager::DeletePublicFolderTree(const std::u16string& name) { return DeleteByName(treeLock_, trees_, name); }

bool CCDOExManager::DeleteMailboxDB(const std::u16string& name) {
  return DeleteByName(mailboxLock_, mailboxDatabases_, name);
}

bool CCDOExManager::DeletePublicDB(const std::u16string& name) {
  return DeleteByName(publicLock_, publicDatabases_, name);
}

int32_t CCDOExManager::GetMaxStoreGroups() {
  if (runner_) {
    bool standard = LowerAscii(edition_).find(u"standard") != std::u16string::npos;
    // Mode 1 has no storage groups, so -1 stands for "does not apply" and must not be used as a
    // limit in a comparison.
    if (versionMode_ == 1) return -1;
    return standard ? 5 : 50;
  }
  // Without a shell the edition text is not used; the server type is queried on each call.
  int32_t type = QueryExchangeServerType();
  if (type == 0) return 1;
  return 4;
}

int32_t CCDOExManager::GetMaxDatabases() {
  if (runner_) {
    bool standard = LowerAscii(edition_).find(u"standard") != std::u16string::npos;
    // The standard edition has the same limit in both modes; the mode matters only for the others,
    // with 100 in mode 1 and 50 otherwise.
    if (standard) return 5;
    return versionMode_ == 1 ? 100 : 50;
  }
  int32_t type = QueryExchangeServerType();
  if (type == 0) return 2;
  if (type == 1 || type == 2) return 20;
  return 50;
}

int32_t CCDOExManager::CountDatabases(bool mountedOnly) {
  int32_t count = 0;
  // A mode not yet settled, -1, is counted like mode 1, from the server's own lists.
  if (versionMode_ != 0) {
    // Both locks are held together, so the two lists are counted as of one moment; mailbox before
    // public is the order ReleaseAll uses too.
    CVqAutoLock mailboxGuard(mailboxLock_);
    CVqAutoLock publicGuard(publicLock_);
    // The plain count needs only the sizes; counting mounted ones asks each database for its
    // status while the locks are held.
    if (!mountedOnly) return static_cast<int32_t>(mailboxDatabases_.size() + publicDatabases_.size());
    for (CCDOExMDBProc* database : mailboxDatabases_) count += CountsAsMounted(database) ? 1 : 0;
    for (CCDOExPDBProc* database : publicDatabases_) count += CountsAsMounted(database) ? 1 : 0;
    return count;
  }
  CVqAutoLock guard(groupLock_);
  for (CCDOExStoreGroup* group : groups_) {
    std::vector<CCDOExMDBProc*> mailbox;
    std::vector<CCDOExPDBProc*> publicOnes;
    // Fills the local lists with references that belong to this method, so each database is
    // released below whether it was counted or not.
    group->GetDatabases(mailbox);
    group->GetPublicDBs(publicOnes);
    for (CCDOExMDBProc* database : mailbox) {
      // The status is asked for only when mountedOnly is set; the test order spares that call
      // otherwise.
      if (!mountedOnly || CountsAsMounted(database)) ++count;
      database->Release();
    }
    for (CCDOExPDBProc* database : publicOnes) {
      if (!mountedOnly || CountsAsMounted(database)) ++count;
      database->Release();
    }
  }
  return count;
}

bool CCDOExManager::SaveServer() {
  // The constructor makes the server object only when there is no runner, so a manager that works
  // through the shell gets false here.
  if (!server_ || !loaded_) return false;
  vq::com::ComPtr<IDataSource> source;
  if (FAILED(server_->get_DataSource(source.Out())) || !source) return false;
  return SUCCEEDED(source->Save());
}

}  // namespace CDOEXProc
