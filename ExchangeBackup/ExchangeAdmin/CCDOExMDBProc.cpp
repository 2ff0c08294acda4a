#include "ExchangeBackup/ExchangeAdmin/CCDOExMDBProc.h"

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreGroup.h"

namespace CDOEXProc {

namespace {

// Letters are replaced one for one, so the length and each index stay the same as in the input.
std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

// The identity's domain components: from the first ",DC=" on, less the comma.
std::u16string DomainOfDistinguishedName(const std::u16string& identity) {
  // The search runs on an upper-cased copy but the offset is used on the original, which works
  // because both have the same length. For "CN=a,dc=x,dc=y" the match is at 4 and the result is
  // "dc=x,dc=y", its case untouched.
  size_t at = UpperAscii(identity).find(u",DC=");
  return at == std::u16string::npos ? std::u16string() : identity.substr(at + 1);
}

// The text after the first '\' (the whole text when there is none).
std::u16string AfterFirstBackslash(const std::u16string& text) {
  size_t at = text.find(u'\\');
  // Later backslashes stay: "A\B\C" gives "B\C".
  return at == std::u16string::npos ? text : text.substr(at + 1);
}

// The text before the first '/' (empty when there is none).
std::u16string BeforeFirstSlash(const std::u16string& text) {
  size_t at = text.find(u'/');
  return at == std::u16string::npos ? std::u16string() : text.substr(0, at);
}

}  // namespace

CCDOExMDBProc::CCDOExMDBProc(CCDOExStoreGroup* group) : CCDOExMDBBase(group) {}

CCDOExMDBProc::CCDOExMDBProc(CCDOExStoreGroup* group, IPowerShellRunner* runner) : CCDOExMDBBase(group, runner) {}

CCDOExMDBProc::CCDOExMDBProc(CCDOExManager* manager, IPowerShellRunner* runner) : CCDOExMDBBase(manager, runner) {}

CCDOExMDBProc::~CCDOExMDBProc() {
  CVqAutoLock guard(lock_);
  // Gives up the list's own reference to each person; a person that GetMailboxes handed out still
  // has the caller's reference.
  for (CCDOExMailboxPerson* person : persons_) person->Release();
  persons_.clear();
}

bool CCDOExMDBProc::Delete() {
  if (!runner_) return CCDOExMDBBase::Delete();
  return Run(
      VqFormatString(u"remove-mailboxdatabase  -identity '%s' -Confirm:$false", QuoteForCommand(identity_).c_str()));
}

void CCDOExMDBProc::GetMailboxes(std::vector<CCDOExMailboxPerson*>& persons) {
  AppendReferences<CVqAutoLock>(lock_, persons_, persons);
}

void CCDOExMDBProc::AddPerson(CCDOExMailboxPerson* person) {
  CVqAutoLock guard(lock_);
  // No AddRef here: the list takes over the reference the caller holds, and the destructor or
  // Refresh releases it later.
  persons_.push_back(person);
}

size_t CCDOExMDBProc::PersonCount() {
  CVqAutoLock guard(lock_);
  return persons_.size();
}

std::u16string CCDOExMDBProc::ServerName() const {
  // A manager set directly wins over the group's owner; with neither, the name is empty.
  const CCDOExManager* manager = manager_ ? manager_ : (group_ ? group_->Owner() : nullptr);
  return manager ? manager->ServerRecord().name : std::u16string();
}

CCDOExMailboxPerson* CCDOExMDBProc::CreateMailbox(const std::u16string& user, const std::u16string& key) {
  // Refused before the search for a disconnected mailbox runs.
  if (domain.empty() || HoldsControlCharacter(user) || HoldsControlCharacter(key)) return nullptr;
  {
    CVqAutoLock guard(lock_);
    for (CCDOExMailboxPerson* person : persons_) {
      if (VqWcsICmp(person->record.relativeIdentity.c_str(), key.c_str()) == 0) {
        person->AddRef();
        return person;
      }
    }
  }
  bool done = false;
  NodeHolder<CCDOExMailboxPerson> person(runner_ ? new CCDOExMailboxPerson(this, runner_, false)
                                                 : new CCDOExMailboxPerson(this, true));
  if (runner_) {
    std::u16string disconnected;
    bool found = FindDisconnectedMailbox(key, &disconnected);
    std::u16string identityText = VqFormatString(u"%s/%s", domain.c_str(), user.c_str());
    done = found ? person->ConnectMailbox(disconnected, identityText, identity_)
                 : person->EnableMailbox(identityText, identity_);
  } else {
    std::u16string url = VqFormatString(u"LDAP://%s,%s", user.c_str(), domain.c_str());
    done = person->EnableMailbox(url, identity_);
  }
  // A person whose mailbox was not made is not kept.
  if (!done) return nullptr;
  return KeepNewNode<CVqAutoLock>(lock_, persons_, person);
}

bool CCDOExMDBProc::FindDisconnectedMailbox(const std::u16string& displayName, std::u16string* identity) {
  // Cleared first, so each false result leaves an empty identity, whatever the caller passed in.
  identity->clear();
  if (!runner_) return false;
  std::u16string output;
  bool ok = Run(VqFormatString(u"Get-MailboxStatistics -Server '%s' | Where {$_.DisconnectDate -ne $null} | where "
                               u"{$_.DisplayName -eq '%s'} | where {$_.Database -eq '%s'}",
                               QuoteForCommand(ServerName()).c_str(), QuoteForCommand(displayName).c_str(),
                               QuoteForCommand(identity_).c_str()),
                &output);
  std::u16string_view record;
  // If several mailboxes match, the first record decides. The record is a view and not a copy, so
  // output has to outlive the scan.
  if (ok && !output.empty() && FirstReplyRecord(output, &record)) ScanRecord(record, {{u"Identity", identity}});
  return !identity->empty();
}

bool CCDOExMDBProc::CreateInStoreGroup(BSTR url, const std::u16string& name, const std::u16string& publicStore) {
  if (bound_ || !object_ || HoldsControlCharacter(publicStore)) return false;
  vq::com::ComBstr store(publicStore);
  object_->put_PublicStoreDB(store.Get());
  MarkPatched();
  Create(url, name);
  if (bound_) {
    defaultPublicDatabase = publicStore;
    if (domain.empty()) domain = DomainOfDistinguishedName(identity_);
  }
  return bound_;
}

void CCDOExMDBProc::TidyShellFields() {
  // To be run once after each scan, not twice: "example.com/Configuration/Schema" is cut to
  // "example.com", and a second run would find no slash in that and empty the domain.
  defaultPublicDatabase = AfterFirstBackslash(defaultPublicDatabase);
  domain = BeforeFirstSlash(domain);
  record_->associatedStore = defaultPublicDatabase;
}

bool CCDOExMDBProc::LoadMailboxDB(const std::u16string& identityOrUrl, CTemp sink, bool getExtendData,
                                  bool getMailbox) {
  // getExtendData matters only on the directory path; the shell path does not take it.
  if (runner_) return LoadFromShell(identityOrUrl, sink, getMailbox);
  return LoadFromDirectory(identityOrUrl, sink, getExtendData, getMailbox);
}

bool CCDOExMDBProc::LoadFromShell(const std::u16string& identity, CTemp sink, bool getMailbox) {
  // Set before the command runs, so the new identity stays even when the load fails.
  identity_ = identity;
  std::u16string output;
  bound_ = Run(VqFormatString(u"get-mailboxdatabase -identity '%s'", QuoteForCommand(identity_).c_str()), &output);
  if (!bound_) return false;
  std::u16string_view first;
  if (FirstReplyRecord(output, &first)) {
    std::u16string recoveryText, guidText, replicationText;
    std::vector<ReplyKey> keys = {{u"Name", &record_->name}, {u"Recovery", &recoveryText}, {u"Guid", &guidText}};
    // Replication and log settings are read only for a database that hangs directly under a
    // manager; for one in a storage group these fields are left alone here.
    if (manager_) {
      keys.push_back({u"ReplicationType", &replicationText});
      keys.push_back({u"LogFolderPath", &logFolderPath});
      keys.push_back({u"LogFilePrefix", &logFilePrefix});
    }
    keys.push_back({u"PublicFolderDatabase", &defaultPublicDatabase});
    keys.push_back({u"EdbFilePath", &edbFilePath});
    keys.push_back({u"ObjectCategory", &domain});
    ScanRecord(first, keys);
    // Tested against the negative word, so a value not recognised as "False" counts as a recovery
    // database; replication is tested against "None" in the same way.
    recovery = !ReplyValueIs(recoveryText, u"False");
    if (manager_) replicated = !ReplyValueIs(replicationText, u"None");
    SetRecordGuid(guidText);
  } else {
    // A command that succeeded without a record still counts as loaded, with the GUID set from an
    // empty text.
    SetRecordGuid(u"");
  }
  TidyShellFields();
  // A failed listing does not fail the load: it shows only in listingFailed, which callers have to
  // check as well as the result.
  if (getMailbox) ListMailboxesFromShell(sink);
  return true;
}

void CCDOExMDBProc::ListMailboxesFromShell(CTemp sink) {
  vq::com::ComBstr command(
      VqFormatString(u"Get-Mailbox -Database '%s' -ResultSize Unlimited | Select-Object "
                     u"Identity,IsValid",
                     QuoteForCommand(identity_).c_str()));
  vq::com::ComPtr<IPowerShellOutputPager> pager;
  VARIANT_BOOL ok = VARIANT_FALSE;
  runner_->ExecuteCommandPaged(command.Get(), pager.Out(), &ok);
  if (!ok || !pager) {
    listingFailed = true;
    return;
  }
  while (true) {
    vq::com::ComBstr page(u"");
    VARIANT_BOOL more = VARIANT_FALSE;
    if (FAILED(pager->NextPage(page.Out(), &more))) {
      // A page that could not be read is a listing cut short, not its end.
      listingFailed = true;
      break;
    }
    if (!more) break;
    std::u16string text = page.Text();
    for (std::u16string_view record : ReplyRecords(text)) {
      std::u16string mailbox, valid;
      ScanRecord(record, {{u"Identity", &mailbox}, {u"IsValid", &valid}});
      if (!ReplyValueIs(valid, u"True")) continue;
      NodeHolder<CCDOExMailboxPerson> person(new CCDOExMailboxPerson(this, runner_, false));
      if (person->LoadMailboxPerson(mailbox, sink)) {
        persons_.push_back(person.Hand());
      } else {
        listingFailed = true;
      }
    }
  }
}

bool CCDOExMDBProc::LoadFromDirectory(const std::u16string& url, CTemp sink, bool getExtendData, bool getMailbox) {
  OpenStoreDB(url, sink, getExtendData);
  if (bound_) {
    if (domain.empty()) domain = DomainOfDistinguishedName(identity_);
    vq::com::ComBstr store;
    if (object_ && SUCCEEDED(object_->get_PublicStoreDB(store.Out()))) {
      defaultPublicDatabase = store.Text();
      // The first two name parts become "second\first": "CN=Public,CN=First Group,CN=SRV" gives
      // "First Group\Public". dropThree takes off the "CN=", and a part of three characters or
      // fewer becomes empty.
      size_t comma = defaultPublicDatabase.find(u',');
      if (comma != std::u16string::npos) {
        std::u16string first = defaultPublicDatabase.substr(0, comma);
        std::u16string rest = defaultPublicDatabase.substr(comma + 1);
        std::u16string second = rest.substr(0, rest.find(u','));
        auto dropThree = [](const std::u16string& part) { return part.size() > 3 ? part.substr(3) : std::u16string(); };
        record_->associatedStore = dropThree(second) + u"\\" + dropThree(first);
      }
    }
  }
  if (getMailbox && object_) {
    vq::com::ComPtr<Fields> fields;
    vq::com::ComPtr<Field> field;
    vq::com::ComVariant value;
    // homeMDBBL is the directory's back link from a database to the objects whose mailboxes it
    // holds.
    if (SUCCEEDED(object_->get_Fields(fields.Out())) && fields &&
        SUCCEEDED(fields->get_Item(vq::com::ComVariant::Text(u"homeMDBBL"), field.Out())) && field &&
        SUCCEEDED(field->get_Value(value.Out()))) {
      sink.ReportProgress(u"Mail box processing...", true);
      // The upper bound is the last index, not a count: three entries give 2. With -1, an empty
      // array, the loop does not run.
      LONG upper = -1;
      if (value.vt == (VT_ARRAY | VT_VARIANT) && SUCCEEDED(SafeArrayGetUBound(value.parray, 1, &upper))) {
        for (LONG i = 0; i <= upper; ++i) {
          vq::com::ComVariant item;
          if (FAILED(SafeArrayGetElement(value.parray, &i, item.Out()))) continue;
          std::u16string path = VqFormatString(u"LDAP://%s", vq::com::VariantText(item).c_str());
          NodeHolder<CCDOExMailboxPerson> person(new CCDOExMailboxPerson(this, true));
          if (person->LoadMailboxPerson(path, sink)) {
            AddPerson(person.Hand());
          } else {
            listingFailed = true;
          }
        }
      }
    }
  }
  return bound_;
}

bool CCDOExMDBProc::Refresh() {
  if (!runner_) {
    bool wasBound = bound_;
    // The load reports bound_, so an old true has to be cleared for the result to speak of this
    // reload. On failure the earlier state is put back. Mailboxes are not listed again on this
    // path.
    bound_ = false;
    bool loaded = LoadFromDirectory(identity_, CTemp(), false, false);
    if (!loaded) bound_ = wasBound;
    return loaded;
  }
  std::u16string identity = identity_;
  std::vector<CCDOExMailboxPerson*> old;
  {
    CVqAutoLock guard(lock_);
    // The old persons leave the list before the new ones are loaded, so the two sets do not mix;
    // their references are released once the reload is over.
    old.swap(persons_);
  }
  // Emptied so that a key absent from the new reply cannot leave an old value behind. After a
  // failed reload these fields stay empty.
  record_->name.clear();
  defaultPublicDatabase.clear();
  edbFilePath.clear();
  domain.clear();
  if (manager_) {
    logFolderPath.clear();
    logFilePrefix.clear();
  }
  bool loaded = LoadFromShell(identity, CTemp(), true);
  for (CCDOExMailboxPerson* person : old) person->Release();
  return loaded;
}

bool CCDOExMDBProc::SuspendPassiveCopies(std::vector<std::u16string>* copies) {
  if (!runner_) return false;
  std::u16string output;
  if (!Run(VqFormatString(u"Get-MailboxdatabaseCopyStatus -identity '%s'", QuoteForCommand(identity_).c_str()),
           &output)) {
    return false;
  }
  bool all = true;
  for (std::u16string_view record : ReplyRecords(output)) {
    std::u16string active, copy;
    ScanRecord(record, {{u"ActiveCopy", &active}, {u"Identity", &copy}});
    // Only passive copies with an identity are suspended; the active copy is passed over.
    if (!ReplyValueIs(active, u"False") || copy.empty()) continue;
    // Run stands before "&& all" on purpose: the other way round, one failure would skip the
    // command for the remaining copies.
    all = Run(VqFormatString(u"Suspend-MailboxdatabaseCopy -identity '%s' -Confirm:$false",
                             QuoteForCommand(copy).c_str())) &&
          all;
    // Listed even when its suspend failed, so a later ResumeCopies with this list covers it too.
    copies->push_back(copy);
  }
  return all;
}

bool CCDOExMDBProc::ResumeCopies(const std::vector<std::u16string>& copies) {
  // An empty list sends no command and counts as success.
  bool all = true;
  for (const std::u16string& copy : copies) {
    all = Run(VqFormatString(u"Resume-MailboxdatabaseCopy -identity '%s' -Confirm:$false",
                             QuoteForCommand(copy).c_str())) &&
          all;
  }
  return all;
}

bool CCDOExMDBProc::ReseedCopies(const std::vector<std::u16string>& copies) {
  bool all = true;
  for (const std::u16string& copy : copies) {
    // Seeds the copy afresh: its existing files are deleted first, so this costs a full transfer
    // of the database, unlike a resume.
    all = Run(VqFormatString(u"Update-MailboxdatabaseCopy -identity '%s' -Confirm:$false -DeleteExistingFiles:$true "
                             u"-Force:$true -Network $null",
                             QuoteForCommand(copy).c_str())) &&
          all;
  }
  return all;
}

CDOEXData::WideStream& CCDOExMDBProc::ReadFrom(CDOEXData::WideStream& stream) {
  // The order of the reads is the stream's format. The texts come before the booleans, so no text
  // read can hide a failed boolean and one check at the end is enough.
  ReadStoreBase(stream);
  CDOEXData::ReadStreamString(stream, &defaultPublicDatabase);
  CDOEXData::ReadStreamString(stream, &domain);
  CDOEXData::ReadStreamBool(stream, &recovery);
  CDOEXData::ReadStreamBool(stream, &replicated);
  CDOEXData::CheckStream(stream);
  return stream;
}

std::u16string MakeSafeFileName(const std::u16string& name) {
  std::u16string safe = name;
  for (char16_t& c : safe) {
    switch (c) {
      case u'~':
      case u'\\':
      case u'/':
      case u':':
      case u'*':
      case u'?':
      case u'"':
      case u'\'':
      case u'|':
      case u'<':
      case u'>': c = u'_'; break;
      default: break;
    }
  }
  return safe;
}

}  // namespace CDOEXProc
