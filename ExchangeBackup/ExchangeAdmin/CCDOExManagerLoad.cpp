// The manager's loading step: find the server, fill its fields and build the
// upper levels of the server tree, through the shell or the management
// objects.
#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"

#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

namespace CDOEXProc {

namespace {

// The last level of a store's identity ("EX2007\Recovery Storage Group").
std::u16string StoreNameOfIdentity(const std::u16string& identity) {
  const size_t cut = identity.find_last_of(u"\\/");
  return cut == std::u16string::npos ? identity : identity.substr(cut + 1);
}

}  // namespace

bool CCDOExManager::LoadServer(std::u16string serverName, std::u16string userName, std::u16string password, CTemp sink,
                               bool GetOrg, bool GetExtendData, bool GetMailbox) {
  if (loaded_) return true;
  if (HoldsControlCharacter(serverName) || HoldsControlCharacter(userName)) return false;
  if (runner_) {
    bool complete = false;
    try {
      complete = LoadServerFromShell(serverName, sink, GetExtendData, GetMailbox);
    } catch (const std::exception&) {
      // A text that could not be allocated ends the load like a failed command.
      complete = false;
    }
    if (!complete) {
      // A partial tree must not pass for the server's: drop it, so that the
      // next Connect reads the server again instead of answering from it.
      loaded_ = true;
      ReleaseAll();
    }
    return complete && loaded_;
  }
  if (!server_) return loaded_;
  try {
    bool complete = LoadServerFromDirectory(serverName, userName, password, sink, GetOrg, GetExtendData, GetMailbox);
    if (!complete && loaded_) ReleaseAll();
    return complete && loaded_;
  } catch (const std::exception&) {
    // A COM error stops the load; what was read before it is no whole tree.
    ReleaseAll();
    return false;
  }
}

bool CCDOExManager::LoadServerFromShell(const std::u16string& serverName, CTemp sink, bool getExtendData,
                                        bool getMailbox) {
  std::u16string output;
  loaded_ = RunShellCommand(runner_.Get(),
                            VqFormatString(u"get-ExchangeServer -identity '%s'", QuoteForCommand(serverName).c_str()),
                            &output);
  if (!loaded_) return false;
  bool found = false;
  for (std::u16string_view record : ReplyRecords(output)) {
    std::u16string name, domain, mailboxRole, clientAccess, identity;
    std::u16string version = serverRecord_.value;
    bool hadVersion = !version.empty();
    ScanRecord(record, {{u"Name", &name},
                        {u"Edition", &edition_},
                        {u"Domain", &domain},
                        {u"IsMailboxServer", &mailboxRole},
                        {u"IsClientAccessServer", &clientAccess},
                        {u"DataPath", &dataPath_},
                        {u"AdminDisplayVersion", &serverRecord_.value},
                        {u"DistinguishedName", &directoryServer_},
                        {u"Identity", &identity}});
    if (!hadVersion && !serverRecord_.value.empty()) versionNumber_ = VersionNumberOfText(serverRecord_.value);
    bool accessRole = (versionMode_ == 0 && ReplyValueIs(clientAccess, u"True")) || versionMode_ == 1;
    if (ReplyValueIs(mailboxRole, u"True") && VqWcsICmp(name.c_str(), serverName.c_str()) == 0) {
      serverRecord_.name = name + u"." + domain;
      serverIdentity_ = identity;
      if (accessRole) clientAccessServer_ = name;
      found = true;
    }
    if (clientAccessServer_.empty() && accessRole) clientAccessServer_ = name;
    if (found && !clientAccessServer_.empty()) break;
  }
  if (!found || clientAccessServer_.empty()) return false;

  bool complete = true;
  if (versionMode_ == 0) {
    if (RunShellCommand(runner_.Get(),
                        VqFormatString(u"get-storagegroup -server '%s'", QuoteForCommand(serverIdentity_).c_str()),
                        &output)) {
      for (std::u16string_view record : ReplyRecords(output)) {
        std::u16string identity, recoveryText;
        ScanRecord(record, {{u"Identity", &identity}, {u"Recovery", &recoveryText}});
        if (!ReplyValueIs(recoveryText, u"False")) {
          recovery_ = true;
          skippedStores_.push_back({true, StoreNameOfIdentity(identity), u"a recovery storage group"});
          continue;
        }
        NodeHolder<CCDOExStoreGroup> group(new CCDOExStoreGroup(this, runner_.Get()));
        if (group->LoadStoreGroup(identity, sink, getExtendData, getMailbox)) {
          if (group->listingFailed) complete = false;
          groups_.push_back(group.Hand());
        } else {
          complete = false;
        }
      }
    } else {
      complete = false;
    }
  } else if (versionMode_ == 1) {
    if (RunShellCommand(runner_.Get(),
                        VqFormatString(u"get-mailboxdatabase -server '%s'", QuoteForCommand(serverIdentity_).c_str()),
                        &output)) {
      for (std::u16string_view record : ReplyRecords(output)) {
        std::u16string identity, recoveryText, server;
        ScanRecord(record, {{u"Identity", &identity}, {u"Recovery", &recoveryText}, {u"Server", &server}});
        if (!ReplyValueIs(recoveryText, u"False")) {
          skippedStores_.push_back({false, StoreNameOfIdentity(identity), u"a recovery database"});
          continue;
        }
        if (VqWcsICmp(server.c_str(), serverName.c_str()) != 0) {
          skippedStores_.push_back({false, StoreNameOfIdentity(identity), u"its active copy is on server " + server});
          continue;
        }
        NodeHolder<CCDOExMDBProc> database(new CCDOExMDBProc(this, runner_.Get()));
        database->recovery = false;
        if (database->LoadMailboxDB(identity, sink, getExtendData, getMailbox)) {
          if (database->listingFailed) complete = false;
          mailboxDatabases_.push_back(database.Hand());
        } else {
          complete = false;
        }
      }
    } else {
      complete = false;
    }
    if (RunShellCommand(
            runner_.Get(),
            VqFormatString(u"get-publicfolderdatabase -server '%s'", QuoteForCommand(serverRecord_.name).c_str()),
            &output)) {
      for (std::u16string_view record : ReplyRecords(output)) {
        std::u16string identity;
        ScanRecord(record, {{u"Identity", &identity}});
        NodeHolder<CCDOExPDBProc> database(new CCDOExPDBProc(this, runner_.Get()));
        if (database->LoadPublicDB(identity, sink, getExtendData)) {
          publicDatabases_.push_back(database.Hand());
        } else {
          complete = false;
        }
      }
    } else {
      complete = false;
    }
  }
  return complete;
}

bool CCDOExManager::LoadServerFromDirectory(const std::u16string& serverName, const std::u16string& userName,
                                            const std::u16string& password, CTemp sink, bool getOrg, bool getExtendData,
                                            bool getMailbox) {
  if (HoldsControlCharacter(serverName)) return false;
  vq::com::ComPtr<IDataSource> source;
  if (FAILED(server_->get_DataSource(source.Out())) || !source) return false;
  vq::com::ComBstr url(serverName);
  vq::com::ComBstr user(userName);
  vq::com::ComBstr secret(password);
  if (FAILED(source->Open(url.Get(), nullptr, VQ_ADMODE_READWRITE, VQ_ADCREATE_FAIL_IF_NOT_EXISTS, VQ_ADOPEN_SOURCE,
                          user.Get(), secret.Get()))) {
    return false;
  }
  versionMode_ = 0;
  vq::com::ComBstr text;
  if (SUCCEEDED(server_->get_Name(text.Out()))) serverRecord_.name = text.Text();
  if (SUCCEEDED(server_->get_ExchangeVersion(text.Out()))) {
    serverRecord_.value = text.Text();
    if (serverRecord_.value.find(u"Version ") == std::u16string::npos) return false;
    versionNumber_ = VersionNumberOfText(serverRecord_.value);
    versionMode_ = versionNumber_ >= 8.4 ? 1 : 0;
  }
  loaded_ = true;
  sink.ReportProgress(serverRecord_.name, false);
  if (SUCCEEDED(server_->get_DirectoryServer(text.Out()))) {
    directoryServer_ = text.Text();
  } else {
    directoryServer_ = serverName;
  }
  if (getOrg) {
    sink.ReportProgress(u"Public folder tree processing...", true);
    LoadPublicFolderTrees(userName, password, sink);
  }
  sink.ReportProgress(u"Storage group processing...", true);
  vq::com::ComVariant groups;
  std::vector<std::u16string> urls;
  if (FAILED(server_->get_StorageGroups(groups.Out())) || !ReadUrlList(groups, &urls)) return false;
  bool complete = true;
  size_t successes = 0;
  bool failed = false;
  for (const std::u16string& groupUrl : urls) {
    NodeHolder<CCDOExStoreGroup> group(new CCDOExStoreGroup(this));
    if (group->LoadStoreGroup(groupUrl, sink, getExtendData, getMailbox)) {
      if (group->listingFailed) complete = false;
      CVqAutoLock guard(groupLock_);
      if (!recovery_ && group->GetRecord()->name.empty()) recovery_ = true;
      groups_.push_back(group.Hand());
      ++successes;
    } else {
      failed = true;
    }
  }
  // A recovery group does not open: exactly one group that failed is taken
  // for it; more than one failure is a server that could not be read.
  if (failed && successes + 1 == urls.size()) {
    recovery_ = true;
  } else if (failed) {
    complete = false;
  }
  return complete;
}

// Asks the directory server's RootDSE where the configuration lies, searches that part for folder
// tree objects and opens one tree for each row found. It needs loaded_ and directoryServer_ set
// beforehand, as well as an existing command_.
bool CCDOExManager::LoadPublicFolderTrees(std::u16string userName, std::u16string password, CTemp sink) {
  if (!loaded_) return false;
  vq::com::ComPtr<Connection> connection;
  if (FAILED(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_ALL, IID_Connection, connection.OutVoid())) ||
      !connection) {
    return false;
  }
  vq::com::ComPtr<IADs> root;
  std::u16string rootPath = u"LDAP://" + directoryServer_ + u"/RootDSE";
  if (FAILED(ADsGetObject(rootPath.c_str(), IID_IADs, root.OutVoid())) || !root) return false;
  vq::com::ComVariant context;
  vq::com::ComBstr contextName(u"configurationNamingContext");
  if (FAILED(root->Get(contextName.Get(), context.Out()))) return false;
  std::u16string basePath = u"LDAP://" + directoryServer_ + u"/" + vq::com::VariantText(context);
  vq::com::ComBstr provider(u"ADsDSOObject");
  connection->put_Provider(provider.Get());
  vq::com::ComBstr connectionString(u"Active Directory Provider");
  vq::com::ComBstr empty(u"");
  if (FAILED(connection->Open(connectionString.Get(), empty.Get(), empty.Get(), -1))) return false;
  if (!command_) return false;
  // The connection is held twice from here, by the ComPtr and by the VARIANT, and each lets go of
  // it once. The extra AddRef keeps those two releases in balance.
  vq::com::ComVariant active = vq::com::ComVariant::Dispatch(connection.Get());
  connection->AddRef();  // the VARIANT's own reference
  if (FAILED(command_->putref_ActiveConnection(active))) return false;
  // The query has four parts split by semicolons: the base in angle brackets, the filter, the
  // attributes to return and the scope. "subtree" makes it search all levels below the base.
  vq::com::ComBstr query(u"<" + basePath + u">;(objectClass=msExchPFTree);ADsPath,distinguishedName,Name;subtree");
  command_->put_CommandText(query.Get());
  vq::com::ComPtr<Recordset> records;
  HRESULT hr = command_->Execute(nullptr, nullptr, -1, records.Out());
  if (FAILED(hr) || !records) {
    // Walk the connection's errors, then drop the command, as after any
    // failure of the search itself.
    vq::com::ComPtr<Errors> errors;
    if (SUCCEEDED(connection->get_Errors(errors.Out())) && errors) {
      LONG count = 0;
      errors->get_Count(&count);
      for (LONG i = 0; i < count; ++i) {
        vq::com::ComPtr<IDispatch> item;
        errors->get_Item(vq::com::ComVariant::Int32(i), item.Out());
      }
    }
    // With the command gone, a later call stops at the command_ check above unless a new one has
    // been set.
    command_.Reset();
    return false;
  }
  while (true) {
    // Starts as true so that the loop ends, rather than spins, when the end mark cannot be read.
    VARIANT_BOOL atEnd = VARIANT_TRUE;
    if (FAILED(records->get_EOF(&atEnd)) || atEnd) break;
    std::u16string dn;
    vq::com::ComPtr<Fields> fields;
    if (SUCCEEDED(records->get_Fields(fields.Out())) && fields) {
      vq::com::ComPtr<Field> field;
      vq::com::ComVariant value;
      if (SUCCEEDED(fields->get_Item(vq::com::ComVariant::Text(u"distinguishedName"), field.Out())) && field &&
          SUCCEEDED(field->get_Value(value.Out()))) {
        dn = vq::com::VariantText(value);
      }
    }
    // Only the first usable row sets the base. Cutting two characters breaks the leading "CN=", so
    // the search finds the next one: "CN=Public Folders,CN=Folder Hierarchies,DC=corp" gives
    // "CN=Folder Hierarchies,DC=corp".
    if (folderTreeBase_.empty() && dn.size() > 2) {
      std::u16string rest = dn.substr(2);
      size_t cn = rest.find(u"CN=");
      folderTreeBase_ = cn == std::u16string::npos ? rest : rest.substr(cn);
    }
    // Moves on before the tree is opened; dn is already a copy, so a tree that fails to open
    // cannot hold up the loop.
    records->MoveNext();
    NodeHolder<CCDOExPublicFolderTree> tree(new CCDOExPublicFolderTree(this));
    if (tree->OpenAndLoadTree(u"LDAP://" + directoryServer_ + u"/" + dn, sink, true)) {
      CVqAutoLock guard(treeLock_);
      trees_.push_back(tree.Hand());
    }
  }
  return true;
}

bool CCDOExManager::LoadServerPlain(std::u16string serverName, std::u16string userName, std::u16string password) {
  if (loaded_) return true;
  if (HoldsControlCharacter(serverName) || HoldsControlCharacter(userName)) return false;
  if (runner_) {
    std::u16string output;
    loaded_ = RunShellCommand(runner_.Get(),
                              VqFormatString(u"get-ExchangeServer -identity '%s'", QuoteForCommand(serverName).c_str()),
                              &output);
    if (!loaded_) return false;
    bool found = false;
    for (std::u16string_view record : ReplyRecords(output)) {
      std::u16string name, domain, mailboxRole, identity;
      ScanRecord(record, {{u"Name", &name},
                          {u"Edition", &edition_},
                          {u"Domain", &domain},
                          {u"IsMailboxServer", &mailboxRole},
                          {u"DataPath", &dataPath_},
                          {u"AdminDisplayVersion", &serverRecord_.value},
                          {u"DistinguishedName", &directoryServer_},
                          {u"Identity", &identity}});
      if (ReplyValueIs(mailboxRole, u"True") && VqWcsICmp(name.c_str(), serverName.c_str()) == 0) {
        serverRecord_.name = name + u"." + domain;
        serverIdentity_ = identity;
        found = true;
        break;
      }
    }
    if (!found) return false;
    versionNumber_ = VersionNumberOfText(serverRecord_.value);
    auto listIdentities = [this, &output](const std::u16string& command) {
      std::vector<std::u16string> identities;
      if (RunShellCommand(runner_.Get(), command, &output)) {
        for (std::u16string_view record : ReplyRecords(output)) {
          std::u16string identity;
          ScanRecord(record, {{u"Identity", &identity}});
          identities.push_back(identity);
        }
      }
      return identities;
    };
    std::u16string quoted = QuoteForCommand(serverIdentity_);
    if (versionMode_ == 0) {
      for (const std::u16string& identity :
           listIdentities(VqFormatString(u"get-storagegroup -server '%s'", quoted.c_str()))) {
        CCDOExStoreGroup* group = new CCDOExStoreGroup(this, runner_.Get());
        group->SetIdentity(identity);
        group->SetBound(true);
        groups_.push_back(group);
      }
    } else if (versionMode_ == 1) {
      for (const std::u16string& identity :
           listIdentities(VqFormatString(u"get-mailboxdatabase -server '%s'", quoted.c_str()))) {
        CCDOExMDBProc* database = new CCDOExMDBProc(this, runner_.Get());
        database->SetIdentity(identity);
        mailboxDatabases_.push_back(database);
      }
      for (const std::u16string& identity : listIdentities(
               VqFormatString(u"get-publicfolderdatabase -server '%s'", QuoteForCommand(serverRecord_.name).c_str()))) {
        CCDOExPDBProc* database = new CCDOExPDBProc(this, runner_.Get());
        database->SetIdentity(identity);
        publicDatabases_.push_back(database);
      }
    }
    return true;
  }
  if (!server_) return false;
  vq::com::ComPtr<IDataSource> source;
  if (FAILED(server_->get_DataSource(source.Out())) || !source) return false;
  vq::com::ComBstr url(serverName);
  vq::com::ComBstr user(userName);
  vq::com::ComBstr secret(password);
  if (FAILED(source->Open(url.Get(), nullptr, VQ_ADMODE_READWRITE, VQ_ADCREATE_FAIL_IF_NOT_EXISTS, VQ_ADOPEN_SOURCE,
                          user.Get(), secret.Get()))) {
    return false;
  }
  vq::com::ComBstr text;
  if (SUCCEEDED(server_->get_Name(text.Out()))) serverRecord_.name = text.Text();
  if (SUCCEEDED(server_->get_ExchangeVersion(text.Out()))) serverRecord_.value = text.Text();
  versionNumber_ = VersionNumberOfText(serverRecord_.value);
  versionMode_ = versionNumber_ >= 8.4 ? 1 : 0;
  directoryServer_ = SUCCEEDED(server_->get_DirectoryServer(text.Out())) ? text.Text() : serverName;
  loaded_ = true;
  vq::com::ComVariant groups;
  std::vector<std::u16string> urls;
  if (SUCCEEDED(server_->get_StorageGroups(groups.Out())) && ReadUrlList(groups, &urls)) {
    for (const std::u16string& groupUrl : urls) {
      CCDOExStoreGroup* group = new CCDOExStoreGroup(this);
      group->SetIdentity(groupUrl);
      CVqAutoLock guard(groupLock_);
      groups_.push_back(group);
    }
  }
  return true;
}

}  // namespace CDOEXProc
