#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreGroup.h"

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"

namespace CDOEXProc {

namespace {

// The directory URLs of a VARIANT array (elements VT_VARIANT holding BSTRs,
// or BSTRs); false when the value is no array or its bound cannot be read.
bool UrlsOfArray(const VARIANT& value, std::vector<std::u16string>* urls) {
  // VT_ARRAY is a flag combined with the element type, as in VT_ARRAY | VT_BSTR, so it is tested
  // as a bit.
  if (!(value.vt & VT_ARRAY) || !value.parray) return false;
  LONG upper = -1;
  if (FAILED(SafeArrayGetUBound(value.parray, 1, &upper))) return false;
  // The upper bound is the last index, not a count: two URLs give upper 1, and an empty array
  // gives -1, so the loop is skipped and the result is still true. An element that cannot be read
  // is left out without failing the rest.
  for (LONG i = 0; i <= upper; ++i) {
    if ((value.vt & VT_TYPEMASK) == VT_BSTR) {
      BSTR text = nullptr;
      if (SUCCEEDED(SafeArrayGetElement(value.parray, &i, &text))) urls->push_back(vq::com::BstrText(text));
      // SafeArrayGetElement hands out a copy of the BSTR, which must be freed here. After a failed
      // read text is still null, which SysFreeString accepts.
      SysFreeString(text);
    } else {
      vq::com::ComVariant item;
      if (SUCCEEDED(SafeArrayGetElement(value.parray, &i, item.Out()))) urls->push_back(vq::com::VariantText(item));
    }
  }
  return true;
}

}  // namespace

// Gives code outside this file access to the helper in the unnamed namespace. URLs are appended,
// so a caller reusing a vector must clear it first.
bool ReadUrlList(const VARIANT& value, std::vector<std::u16string>* urls) { return UrlsOfArray(value, urls); }

CCDOExStoreGroup::CCDOExStoreGroup(CCDOExManager* manager) : CCDOExStoreGroupBase(), owner_(manager) {}

CCDOExStoreGroup::CCDOExStoreGroup(CCDOExManager* manager, IPowerShellRunner* runner)
    : CCDOExStoreGroupBase(runner), owner_(manager) {}

// Gives up the one reference the group holds on each database; references that callers hold are
// theirs to release. A database keeps a plain pointer to its group, so its OwningGroup() must not
// be followed after this.
CCDOExStoreGroup::~CCDOExStoreGroup() {
  CVqAutoLock mailboxGuard(mailboxLock_);
  CVqAutoLock publicGuard(publicLock_);
  for (CCDOExMDBProc* database : mailboxDatabases_) database->Release();
  mailboxDatabases_.clear();
  for (CCDOExPDBProc* database : publicDatabases_) database->Release();
  publicDatabases_.clear();
}

std::u16string CCDOExStoreGroup::DirectoryServer() const {
  return owner_ ? owner_->DirectoryServer() : std::u16string();
}

// The shell command would stop to ask for confirmation without -Confirm:$false. This branch leaves
// the database lists as they are.
bool CCDOExStoreGroup::Delete() {
  if (!runner_) return CCDOExStoreGroupBase::Delete();
  return Run(VqFormatString(u"remove-storagegroup -identity '%s' -Confirm:$false", QuoteForCommand(identity_).c_str()));
}

// The two paths are read independently: if one read fails, that member keeps its earlier text and
// the other is still tried.
void CCDOExStoreGroup::ReadFilePaths() {
  if (!object_) return;
  vq::com::ComBstr path;
  if (SUCCEEDED(object_->get_LogFilePath(path.Out()))) logFolderPath = path.Text();
  if (SUCCEEDED(object_->get_SystemFilePath(path.Out()))) systemFolderPath = path.Text();
}

// The prefix is read as a directory attribute through the object's Fields collection. A failure at
// any step leaves logFilePrefix unchanged.
void CCDOExStoreGroup::ReadPrefixField() {
  if (!object_) return;
  vq::com::ComPtr<Fields> fields;
  if (FAILED(object_->get_Fields(fields.Out())) || !fields) return;
  vq::com::ComPtr<Field> field;
  vq::com::ComVariant value;
  if (SUCCEEDED(fields->get_Item(vq::com::ComVariant::Text(u"msExchESEParamBaseName"), field.Out())) && field &&
      SUCCEEDED(field->get_Value(value.Out()))) {
    logFilePrefix = vq::com::VariantText(value);
  }
}

// The paths and prefix are read back after the base has created the group. Failing to read them
// does not turn a successful creation into a failure.
bool CCDOExStoreGroup::Create(BSTR url, const std::u16string& name) {
  if (!CCDOExStoreGroupBase::Create(url, name)) return false;
  ReadFilePaths();
  ReadPrefixField();
  return true;
}

// A null publicDatabase becomes an empty text, which makes the shell command leave out its
// -PublicFolderDatabase parameter.
CCDOExMDBProc* CCDOExStoreGroup::CreateMDB(const std::u16string& name, CCDOExPDBProc* publicDatabase) {
  return NewMailboxDatabase(name, publicDatabase ? publicDatabase->Identity() : std::u16string());
}

CCDOExMDBProc* CCDOExStoreGroup::CreateMDBWithPDBName(const std::u16string& name,
                                                      const std::u16string& publicDatabaseName) {
  return NewMailboxDatabase(name, publicDatabaseName);
}

// Treats the public database as a member of this same group and passes its full directory URL,
// where CreateMDBWithPDBName passes the name untouched.
CCDOExMDBProc* CCDOExStoreGroup::CreateMDBWithGroupPDB(const std::u16string& name,
                                                       const std::u16string& publicDatabaseName) {
  return NewMailboxDatabase(name, DirectoryUrl(publicDatabaseName, identity_));
}

// The vector may be reused between calls, but its entries on entry must be null or references the
// caller owns. The references put in afterwards are the caller's to release.
void CCDOExStoreGroup::GetDatabases(std::vector<CCDOExMDBProc*>& databases) {
  // The caller's entries are references it owns: dropping them releases them.
  for (CCDOExMDBProc* database : databases) {
    if (database) database->Release();
  }
  databases.clear();
  AppendReferences<CVqAutoLock>(mailboxLock_, mailboxDatabases_, databases);
}

// Follows the same ownership rule as GetDatabases, for the public list and under its own lock.
void CCDOExStoreGroup::GetPublicDBs(std::vector<CCDOExPDBProc*>& databases) {
  for (CCDOExPDBProc* database : databases) {
    if (database) database->Release();
  }
  databases.clear();
  AppendReferences<CVqAutoLock>(publicLock_, publicDatabases_, databases);
}

// Takes over the caller's reference without adding one, so the caller must not release it
// afterwards. The pointer must not be null, because the destructor and AreAllDatabasesMounted call
// through every entry.
void CCDOExStoreGroup::AddDatabase(CCDOExMDBProc* database) {
  CVqAutoLock guard(mailboxLock_);
  mailboxDatabases_.push_back(database);
}

void CCDOExStoreGroup::AddPublicDatabase(CCDOExPDBProc* database) {
  CVqAutoLock guard(publicLock_);
  publicDatabases_.push_back(database);
}

// A group without databases counts as fully mounted. A database whose status cannot be read counts
// as not mounted, and the first such database ends the check.
bool CCDOExStoreGroup::AreAllDatabasesMounted() {
  {
    // This block ends before publicLock_ is taken, so the two locks are not held together. The
    // lock does stay held during the status queries, which in the runner form each run a shell
    // command.
    CVqAutoLock guard(mailboxLock_);
    for (CCDOExMDBProc* database : mailboxDatabases_) {
      int32_t state = -1;
      if (!database->GetStatus(&state) || state != 0) return false;
    }
  }
  CVqAutoLock guard(publicLock_);
  for (CCDOExPDBProc* database : publicDatabases_) {
    int32_t state = -1;
    if (!database->GetStatus(&state) || state != 0) return false;
  }
  return true;
}

bool CCDOExStoreGroup::HasNoDatabases() {
  // Both locks are held so that the two lists are judged at one moment. The order, mailbox then
  // public, matches the destructor; reversing it in one place could deadlock.
  CVqAutoLock mailboxGuard(mailboxLock_);
  CVqAutoLock publicGuard(publicLock_);
  return mailboxDatabases_.empty() && publicDatabases_.empty();
}

CCDOExMDBProc* CCDOExStoreGroup::NewMailboxDatabase(const std::u16string& name, const std::u16string& publicDatabase) {
  if (!bound_ || HoldsControlCharacter(name) || HoldsControlCharacter(publicDatabase)) return nullptr;
  if (CCDOExMDBProc* existing =
          FindNodeByName<CCDOExMDBProc, CVqCriticalSection, CVqAutoLock>(mailboxLock_, mailboxDatabases_, name)) {
    return existing;
  }
  if (runner_) {
    std::u16string command =
        publicDatabase.empty()
            ? VqFormatString(u"new-mailboxdatabase  -name '%s' -storagegroup '%s'", QuoteForCommand(name).c_str(),
                             QuoteForCommand(identity_).c_str())
            : VqFormatString(u"new-mailboxdatabase  -name '%s' -PublicFolderDatabase '%s' -storagegroup '%s'",
                             QuoteForCommand(name).c_str(), QuoteForCommand(publicDatabase).c_str(),
                             QuoteForCommand(identity_).c_str());
    std::u16string output;
    std::u16string_view record;
    if (!Run(command, &output) || !FirstReplyRecord(output, &record)) return nullptr;
    CCDOExMDBProc* database = new CCDOExMDBProc(this, runner_);
    std::u16string guid, identity;
    KeepShellNode<CVqAutoLock>(mailboxLock_, mailboxDatabases_, database, record,
                               {{u"Name", &database->GetRecord()->name},
                                {u"Guid", &guid},
                                {u"Identity", &identity},
                                {u"PublicFolderDatabase", &database->defaultPublicDatabase},
                                {u"EdbFilePath", &database->edbFilePath},
                                {u"ObjectCategory", &database->domain}});
    database->TidyShellFields();
    database->TakeCreated(identity, guid);
    return database;
  }
  return CreateInGroup(mailboxLock_, mailboxDatabases_, name, publicDatabase);
}

std::u16string CCDOExStoreGroup::DirectoryUrl(const std::u16string& name, const std::u16string& parent) const {
  return u"LDAP://" + DirectoryServer() + u"/CN=" + name + u"," + parent;
}

// The management-object creation shared by both kinds of database. The argument "with" is the
// public database for a mailbox store and the folder tree's URL for a public store. A node enters
// the list after its creation has succeeded; until then the holder owns it.
template <typename Database>
Database* CCDOExStoreGroup::CreateInGroup(CVqCriticalSection& lock, std::vector<Database*>& list,
                                          const std::u16string& name, const std::u16string& with) {
  NodeHolder<Database> database(new Database(this));
  vq::com::ComBstr urlText(DirectoryUrl(name, identity_));
  if (!database->CreateInStoreGroup(urlText.Get(), name, with)) return nullptr;
  return KeepNewNode<CVqAutoLock>(lock, list, database);
}

CCDOExPDBProc* CCDOExStoreGroup::CreatePDB(const std::u16string& name, const std::u16string& folderTree) {
  if (HoldsControlCharacter(name) || HoldsControlCharacter(folderTree)) return nullptr;
  if (runner_ && bound_) {
    std::u16string output;
    std::u16string_view record;
    if (!Run(VqFormatString(u"new-publicfolderdatabase -name '%s' -storagegroup '%s'", QuoteForCommand(name).c_str(),
                            QuoteForCommand(identity_).c_str()),
             &output) ||
        !FirstReplyRecord(output, &record)) {
      return nullptr;
    }
    CCDOExPDBProc* database = new CCDOExPDBProc(this, runner_);
    std::u16string identity, guid;
    KeepShellNode<CVqAutoLock>(publicLock_, publicDatabases_, database, record,
                               {{u"Name", &database->GetRecord()->name},
                                {u"Identity", &identity},
                                {u"Guid", &guid},
                                {u"EdbFilePath", &database->edbFilePath}});
    database->TakeCreated(identity, guid);
    return database;
  }
  // The management path needs the tree the new store serves.
  if (folderTree.empty()) return nullptr;
  return NewPublicDatabase(name, folderTree);
}

// Takes the tree's plain name and builds its URL under the owner's folder tree base; CreatePDB
// instead expects a ready reference to the tree.
CCDOExPDBProc* CCDOExStoreGroup::CreatePDBInTree(const std::u16string& name, const std::u16string& folderTreeName) {
  std::u16string base = owner_ ? owner_->FolderTreeBase() : std::u16string();
  return NewPublicDatabase(name, DirectoryUrl(folderTreeName, base));
}

CCDOExPDBProc* CCDOExStoreGroup::NewPublicDatabase(const std::u16string& name, const std::u16string& folderTreeUrl) {
  if (HoldsControlCharacter(name) || HoldsControlCharacter(folderTreeUrl)) return nullptr;
  if (CCDOExPDBProc* existing =
          FindNodeByName<CCDOExPDBProc, CVqCriticalSection, CVqAutoLock>(publicLock_, publicDatabases_, name)) {
    return existing;
  }
  return CreateInGroup(publicLock_, publicDatabases_, name, folderTreeUrl);
}

// identity_ must be set beforehand. A group already bound returns at once, which keeps a second
// call from listing its databases twice. readPrefix matters to the management path alone, since
// the shell reply is scanned for the prefix anyway.
bool CCDOExStoreGroup::Load(bool readPrefix) {
  if (bound_) return true;
  if (runner_) {
    std::u16string output;
    bound_ = Run(VqFormatString(u"get-storagegroup -identity '%s'", QuoteForCommand(identity_).c_str()), &output);
    if (!bound_) return false;
    std::u16string_view record;
    if (FirstReplyRecord(output, &record)) {
      ScanRecord(record, {{u"Name", &record_->name},
                          {u"LogFolderPath", &logFolderPath},
                          {u"LogFilePrefix", &logFilePrefix},
                          {u"SystemFolderPath", &systemFolderPath}});
    }
    // output is reused for each command, and the records are views into it, so one reply must be
    // fully processed before the next Run. A failed database listing leaves that list unfilled but
    // does not change the result.
    if (Run(VqFormatString(u"get-mailboxdatabase -storagegroup '%s'", QuoteForCommand(identity_).c_str()), &output)) {
      for (std::u16string_view entry : ReplyRecords(output)) {
        std::u16string identity, recoveryText;
        ScanRecord(entry, {{u"Identity", &identity}, {u"Recovery", &recoveryText}});
        CCDOExMDBProc* database = new CCDOExMDBProc(this, runner_);
        database->SetIdentity(identity);
        // Anything other than "False" counts as recovery, including a reply without the Recovery
        // key, which leaves the text empty.
        database->recovery = !ReplyValueIs(recoveryText, u"False");
        AddDatabase(database);
      }
    }
    if (Run(VqFormatString(u"get-publicfolderdatabase -storagegroup '%s'", QuoteForCommand(identity_).c_str()),
            &output)) {
      for (std::u16string_view entry : ReplyRecords(output)) {
        std::u16string identity;
        ScanRecord(entry, {{u"Identity", &identity}});
        CCDOExPDBProc* database = new CCDOExPDBProc(this, runner_);
        database->SetIdentity(identity);
        AddPublicDatabase(database);
      }
    }
    return bound_;
  }
  Open();
  if (bound_ && object_) {
    vq::com::ComVariant value;
    std::vector<std::u16string> urls;
    if (SUCCEEDED(object_->get_MailboxStoreDBs(value.Out())) && UrlsOfArray(value, &urls)) {
      for (const std::u16string& url : urls) {
        CCDOExMDBProc* database = new CCDOExMDBProc(this);
        database->SetIdentity(url);
        AddDatabase(database);
      }
    }
    // UrlsOfArray appends, so without this the mailbox URLs would also be added as public
    // databases.
    urls.clear();
    if (SUCCEEDED(object_->get_PublicStoreDBs(value.Out())) && UrlsOfArray(value, &urls)) {
      for (const std::u16string& url : urls) {
        CCDOExPDBProc* database = new CCDOExPDBProc(this);
        database->SetIdentity(url);
        AddPublicDatabase(database);
      }
    }
    ReadFilePaths();
    if (readPrefix) ReadPrefixField();
  }
  return bound_;
}

bool CCDOExStoreGroup::SuspendCopy() {
  if (!runner_ || !bound_) return false;
  return Run(
      VqFormatString(u"Suspend-StorageGroupCopy -identity '%s' -Confirm:$false", QuoteForCommand(identity_).c_str()));
}

bool CCDOExStoreGroup::ResumeCopy() {
  if (!runner_ || !bound_) return false;
  return Run(VqFormatString(u"Resume-StorageGroupCopy -identity '%s'", QuoteForCommand(identity_).c_str()));
}

bool CCDOExStoreGroup::UpdateCopy() {
  if (!runner_ || !bound_) return false;
  return Run(
      VqFormatString(u"Update-StorageGroupCopy -identity '%s' -Confirm:$false -DeleteExistingFiles:$true "
                     u"-Force:$true",
                     QuoteForCommand(identity_).c_str()));
}

std::u16string CCDOExStoreGroup::GetCopyStatus() {
  if (!runner_ || !bound_) return std::u16string();
  std::u16string output;
  std::u16string_view record;
  if (!Run(VqFormatString(u"Get-StorageGroupCopyStatus -identity '%s'", QuoteForCommand(identity_).c_str()), &output) ||
      !FirstReplyRecord(output, &record)) {
    return std::u16string();
  }
  std::u16string status;
  ScanRecord(record, {{u"SummaryCopyStatus", &status}});
  return status;
}

// The first argument is a shell identity when a runner is set and a directory URL otherwise.
// Unlike Load, there is no early return for a bound group, and databases are appended to the
// lists, so call it on a group not yet loaded.
bool CCDOExStoreGroup::LoadStoreGroup(const std::u16string& identityOrUrl, CTemp sink, bool getExtendData,
                                      bool getMailbox) {
  if (runner_) return LoadFromShell(identityOrUrl, sink, getExtendData, getMailbox);
  return LoadFromDirectory(identityOrUrl, sink, getExtendData, getMailbox);
}

bool CCDOExStoreGroup::LoadFromShell(const std::u16string& identity, CTemp sink, bool getExtendData, bool getMailbox) {
  identity_ = identity;
  std::u16string output;
  bound_ = Run(VqFormatString(u"get-storagegroup -identity '%s'", QuoteForCommand(identity_).c_str()), &output);
  if (!bound_) return false;
  std::u16string_view record;
  if (FirstReplyRecord(output, &record)) {
    std::u16string replication;
    ScanRecord(record, {{u"Name", &record_->name},
                        {u"LogFolderPath", &logFolderPath},
                        {u"Guid", &groupGuid},
                        {u"Replicated", &replication},
                        {u"LogFilePrefix", &logFilePrefix},
                        {u"SystemFolderPath", &systemFolderPath}});
    if (!ReplyValueIs(replication, u"None")) replicated = true;
    if (ReplyValueIs(replication, u"Local")) localReplication = true;
  }
  if (Run(VqFormatString(u"get-mailboxdatabase -storagegroup '%s'", QuoteForCommand(identity_).c_str()), &output)) {
    for (std::u16string_view entry : ReplyRecords(output)) {
      std::u16string databaseIdentity;
      ScanRecord(entry, {{u"Identity", &databaseIdentity}});
      NodeHolder<CCDOExMDBProc> database(new CCDOExMDBProc(this, runner_));
      if (database->LoadMailboxDB(databaseIdentity, sink, getExtendData, getMailbox)) {
        if (database->listingFailed) listingFailed = true;
        mailboxDatabases_.push_back(database.Hand());
      } else {
        listingFailed = true;
      }
    }
  } else {
    listingFailed = true;
  }
  if (Run(VqFormatString(u"get-publicfolderdatabase -storagegroup '%s'", QuoteForCommand(identity_).c_str()),
          &output)) {
    for (std::u16string_view entry : ReplyRecords(output)) {
      std::u16string databaseIdentity;
      ScanRecord(entry, {{u"Identity", &databaseIdentity}});
      NodeHolder<CCDOExPDBProc> database(new CCDOExPDBProc(this, runner_));
      if (database->LoadPublicDB(databaseIdentity, sink, true)) {
        publicDatabases_.push_back(database.Hand());
      } else {
        listingFailed = true;
      }
    }
  } else {
    listingFailed = true;
  }
  return bound_;
}

bool CCDOExStoreGroup::LoadFromDirectory(const std::u16string& url, CTemp sink, bool getExtendData, bool getMailbox) {
  OpenAndLoad(url, sink, getExtendData);
  if (!bound_) return false;
  sink.ReportProgress(u"Mail store DB processing...", true);
  vq::com::ComVariant value;
  std::vector<std::u16string> urls;
  if (SUCCEEDED(object_->get_MailboxStoreDBs(value.Out())) && UrlsOfArray(value, &urls)) {
    for (const std::u16string& databaseUrl : urls) {
      NodeHolder<CCDOExMDBProc> database(new CCDOExMDBProc(this));
      if (database->LoadMailboxDB(databaseUrl, sink, getExtendData, getMailbox)) {
        if (database->listingFailed) listingFailed = true;
        mailboxDatabases_.push_back(database.Hand());
      } else {
        listingFailed = true;
      }
    }
  } else {
    listingFailed = true;
  }
  sink.ReportProgress(u"Public store DB processing...", true);
  value.Clear();
  urls.clear();
  if (SUCCEEDED(object_->get_PublicStoreDBs(value.Out())) && UrlsOfArray(value, &urls)) {
    for (const std::u16string& databaseUrl : urls) {
      NodeHolder<CCDOExPDBProc> database(new CCDOExPDBProc(this));
      if (database->LoadPublicDB(databaseUrl, sink, true)) {
        publicDatabases_.push_back(database.Hand());
      } else {
        listingFailed = true;
      }
    }
  }
  ReadFilePaths();
  ReadPrefixField();
  return bound_;
}

// The fields carry no names in the stream, so this order is the format and must match the
// writer's. The group's databases are not read here.
CDOEXData::WideStream& CCDOExStoreGroup::ReadFrom(CDOEXData::WideStream& stream) {
  CDOEXData::ReadStreamString(stream, &identity_);
  CDOEXData::CheckStream(stream);
  CDOEXData::ReadStreamString(stream, &logFolderPath);
  CDOEXData::ReadStreamString(stream, &systemFolderPath);
  CDOEXData::ReadStreamString(stream, &logFilePrefix);
  CDOEXData::ReadStreamString(stream, &groupGuid);
  CDOEXData::ReadStreamBool(stream, &replicated);
  CDOEXData::ReadStreamBool(stream, &localReplication);
  CDOEXData::CheckStream(stream);
  return stream;
}

CCDOExPublicFolderTree::CCDOExPublicFolderTree(CCDOExManager* manager)
    : CCDOExPublicFolderTreeBase(), owner_(manager) {}

// Store URLs are appended to those already in stores. If the tree type cannot be read, treeType
// keeps its earlier value.
void CCDOExPublicFolderTree::ReadStoresAndType() {
  if (!object_) return;
  vq::com::ComVariant value;
  if (SUCCEEDED(object_->get_StoresThatContainThisTree(value.Out()))) UrlsOfArray(value, &stores);
  LONG type = 0;
  if (SUCCEEDED(object_->get_TreeType(&type))) treeType = type;
}

bool CCDOExPublicFolderTree::Open() {
  CCDOExPublicFolderTreeBase::Open();
  if (bound_) ReadStoresAndType();
  return bound_;
}

// Keeps the identity text rather than a reference, so the database needs its identity set before
// the call and may be released afterwards. Null is ignored.
void CCDOExPublicFolderTree::AddStore(CCDOExPDBProc* database) {
  if (database) stores.push_back(database->Identity());
}

// Does the same follow-up reads as Open, but binds through the given URL and lets the caller
// choose whether properties are loaded.
bool CCDOExPublicFolderTree::OpenAndLoadTree(const std::u16string& url, CTemp sink, bool loadProperties) {
  OpenAndLoad(url, sink, loadProperties);
  if (bound_) ReadStoresAndType();
  return bound_;
}

}  // namespace CDOEXProc
