// The store objects over a scripted runner: the commands they send, how they
// read the replies, and their reference counts.
#include <gtest/gtest.h>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreGroup.h"
#include "Platform/Com/ComPtr.h"
#include "tests/exchangeadmin/ScriptedRunner.h"

using namespace CDOEXProc;

namespace {

// Gives a test its own runner and manager, so scripted replies and the list of sent commands are
// not shared between cases. The tests script replies, build store objects on the runner, call them
// and then compare fields, commands and reference counts. An object made with new starts with one
// reference that belongs to the test, which gives it back with Release while the fixture still
// lives.
struct Fixture {
  Fixture() : runner(vq::com::ComPtr<ScriptedRunner>::Adopt(new ScriptedRunner)) {}
  CCDOExMDBProc* ServerDatabase(const std::u16string& identity) {
    auto* database = new CCDOExMDBProc(&manager, runner.Get());
    database->SetIdentity(identity);
    return database;
  }
  vq::com::ComPtr<ScriptedRunner> runner;
  CCDOExManager manager{false, false};
};

}  // namespace

// Feeds GetStatus one reply per case. The reply counts only when the runner reports success, a
// record end is present and the Mounted key exists. State 1 then means the value was False in any
// of the tested spellings of its line, and 0 covers both True and an empty value.
TEST(StoreObjectTest, StatusReplies) {
  struct Case {
    const char16_t* reply;
    bool ok;
    bool result;
    int32_t state;
  } cases[] = {
      {u"Name:DB\r\nMounted:False\r\n<->", true, true, 1},
      {u"Name:DB\r\nMounted:false\r\nMounted:True\r\n<->", true, true, 1},  // first line wins
      {u"Mounted:True\r\n<->", true, true, 0},
      {u"Mounted:\r\n<->", true, true, 0},
      {u"Mounted:False\r\n", true, false, 7},  // no record end
      {u"Name:DB\r\n<->", true, false, 7},     // no such key
      {u"Mounted:False\r\n<->", false, false, 7},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.runner->Reply(u"get-mailboxdatabase -identity 'DB' -status", c.reply, c.ok);
    CCDOExMDBProc* database = f.ServerDatabase(u"DB");
    // 7 is a value no successful case yields, so finding it afterwards proves that a failed
    // GetStatus left the caller's variable alone.
    int32_t state = 7;
    EXPECT_EQ(database->GetStatus(&state), c.result) << VqWideToUtf8(c.reply);
    EXPECT_EQ(state, c.state);
    // Zero shows that the test held the last reference, so neither the manager nor the status call
    // kept one.
    EXPECT_EQ(database->Release(), 0);
  }
}

TEST(StoreObjectTest, CommandsOfTheDatabaseKinds) {
  Fixture f;
  // The empty prefix answers every command with success and no text, leaving the test free to look
  // only at what was sent.
  f.runner->Reply(u"", u"");
  // The typed null names the kind of parent, since a database can be built under a manager or
  // under a group.
  auto* publicDatabase = new CCDOExPDBProc(static_cast<CCDOExManager*>(nullptr), f.runner.Get());
  // The quote in the name has to arrive doubled inside the quoted argument: Pub'lic is sent as
  // Pub''lic. Otherwise it would end the PowerShell string early.
  publicDatabase->SetIdentity(u"EX\\SG\\Pub'lic");
  EXPECT_TRUE(publicDatabase->SetAllowFileRestore(false));
  EXPECT_TRUE(publicDatabase->Dismount(5));
  EXPECT_TRUE(publicDatabase->Delete());
  CCDOExMDBProc* mailbox = f.ServerDatabase(u"DB1");
  EXPECT_TRUE(mailbox->SetAllowFileRestore(true));
  EXPECT_TRUE(mailbox->Delete());
  // Compares the whole list, so order, letter case and spacing all count, including the two spaces
  // after remove-mailboxdatabase. The 5 given to Dismount appears nowhere in its command.
  EXPECT_EQ(f.runner->Commands(),
            (std::vector<std::u16string>{u"Set-PublicFolderDatabase 'EX\\SG\\Pub''lic' -AllowFileRestore $false",
                                         u"disMount-Database -identity 'EX\\SG\\Pub''lic' -Confirm:$false",
                                         u"remove-publicfolderdatabase -identity 'EX\\SG\\Pub''lic' -Confirm:$false",
                                         u"Set-MailboxDatabase 'DB1' -AllowFileRestore $true",
                                         u"remove-mailboxdatabase  -identity 'DB1' -Confirm:$false"}));
  publicDatabase->Release();
  mailbox->Release();
}

// The tool channel reads as many databases as its reply's count claims; a
// count above what the text holds must end the reading, not yield empty
// databases without end.
TEST(StoreObjectTest, DatabaseRecordsEndWithTheirText) {
  // Identity, file, second path, log folder, prefix, folder tree; then the
  // record: name and associated store.
  CDOEXData::WideStream stream(std::u16string(u"EX\\Pub\0D:\\p.edb\0\0\0E00\0Tree\0Pub\0\0", 32));
  auto* database = new CCDOExPDBProc(static_cast<CCDOExManager*>(nullptr), nullptr);
  database->ReadFrom(stream);
  database->GetRecord()->ReadFrom(stream);
  EXPECT_EQ(database->Identity(), u"EX\\Pub");
  EXPECT_EQ(database->folderTree, u"Tree");
  // The six database fields take 27 units with their terminators, and the record's name and empty
  // store take the other 5. That uses up all 32, so the next read starts at the end of the text.
  EXPECT_EQ(stream.Available(), 0u);
  EXPECT_THROW(database->ReadFrom(stream), CDOEXData::RecordReadError);
  database->Release();
  CDOEXData::WideStream empty;
  auto* mailbox = new CCDOExMDBProc(static_cast<CCDOExManager*>(nullptr), nullptr);
  EXPECT_THROW(mailbox->ReadFrom(empty), CDOEXData::RecordReadError);
  mailbox->Release();
}

// The scripted reply has a name and a guid but no record end, so neither value is taken. Open
// still succeeds and binds the object, which differs from GetStatus, where a missing record end is
// a failure.
TEST(StoreObjectTest, PublicOpenWithoutRecordStaysBoundWithEmptyGuid) {
  Fixture f;
  f.runner->Reply(u"get-publicfolderdatabase -identity 'P'", u"Name:P\r\nGuid:g\r\n");
  auto* database = new CCDOExPDBProc(static_cast<CCDOExManager*>(nullptr), f.runner.Get());
  database->SetIdentity(u"P");
  EXPECT_TRUE(database->Open());
  EXPECT_TRUE(database->IsBound());
  // The identity is a real, empty string and not an empty variant, so code that reads it as text
  // finds the type it expects.
  EXPECT_EQ(database->GetRecord()->identity.vt, VT_BSTR);
  EXPECT_EQ(vq::com::VariantText(database->GetRecord()->identity), u"");
  EXPECT_EQ(database->GetRecord()->name, u"");
  EXPECT_TRUE(database->Open());  // bound: nothing sent again
  EXPECT_EQ(f.runner->Commands().size(), 1u);
  database->Release();
}

TEST(StoreObjectTest, LoadingADatabaseReadsItsKeys) {
  struct Case {
    const char* what;
    bool serverLevel;
    const char16_t* reply;
    const char16_t* publicDatabase;
    const char16_t* domain;
    bool recovery;
    bool replicated;
    const char16_t* logFolder;
  } cases[] = {
      {"group-owned", false,
       u"Name:DB\r\nIdentity:X\r\nRecovery:False\r\nReplicationType:Remote\r\nLogFolderPath:L\r\n"
       u"PublicFolderDatabase:SRV\\SG\\PF\r\nObjectCategory:lab.local/Configuration/Schema/ms-Exch-Private-MDB\r\n<->",
       u"SG\\PF", u"lab.local", false, false, u""},
      {"server-level", true,
       u"Name:DB\r\nRecovery:False\r\nReplicationType:Remote\r\nLogFolderPath:L\r\nPublicFolderDatabase:PF\r\n"
       u"ObjectCategory:nodomain\r\n<->",
       u"PF", u"", false, true, u"L"},
      {"recovery line missing", true, u"Name:DB\r\nReplicationType:None\r\n<->", u"", u"", true, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.runner->Reply(u"get-mailboxdatabase -identity 'DB'", c.reply);
    CCDOExStoreGroup group(nullptr, f.runner.Get());
    CCDOExMDBProc* database = c.serverLevel ? f.ServerDatabase(u"DB") : new CCDOExMDBProc(&group, f.runner.Get());
    ASSERT_TRUE(database->LoadMailboxDB(u"DB", CTemp(), false, false));
    EXPECT_EQ(database->defaultPublicDatabase, c.publicDatabase);
    EXPECT_EQ(database->GetRecord()->associatedStore, c.publicDatabase);
    EXPECT_EQ(database->domain, c.domain);
    EXPECT_EQ(database->recovery, c.recovery);
    EXPECT_EQ(database->replicated, c.replicated);
    EXPECT_EQ(database->logFolderPath, c.logFolder);
    database->Release();
  }
}

TEST(StoreObjectTest, MailboxListingPagesAndPersons) {
  Fixture f;
  f.runner->Reply(u"get-mailboxdatabase -identity 'DB'", u"Name:DB\r\nObjectCategory:lab.local/x\r\n<->");
  // Two pages make the listing go back to the pager: the first holds A and B, the second holds C.
  // No details are scripted for B, as an invalid mailbox is to be dropped from the list.
  f.runner->ReplyPaged(u"Get-Mailbox -Database 'DB'",
                       {u"Identity:lab.local/Users/A\r\nIsValid:True\r\n<->\r\nIdentity:lab.local/Users/B\r\n"
                        u"IsValid:False\r\n<->",
                        u"Identity:lab.local/Users/C\r\nIsValid:True\r\n<->"});
  f.runner->Reply(u"Get-Mailbox -Identity 'lab.local/Users/A'",
                  u"RecipientTypeDetails:UserMailbox\r\nAlias:a\r\nGuid:ga\r\nDisplayName:A\r\n<->");
  f.runner->Reply(u"Get-Mailbox -Identity 'lab.local/Users/C'",
                  u"RecipientTypeDetails:LinkedMailbox\r\nAlias:c\r\nDisplayName:C\r\nWindowsEmailAddress:c@x\r\n<->");
  CCDOExMDBProc* database = f.ServerDatabase(u"DB");
  ASSERT_TRUE(database->LoadMailboxDB(u"DB", CTemp(), false, true));
  EXPECT_FALSE(database->listingFailed);
  std::vector<CCDOExMailboxPerson*> persons;
  // Each pointer put into the vector carries a reference for the caller, which is why the loop
  // further down releases them one by one.
  database->GetMailboxes(persons);
  ASSERT_EQ(persons.size(), 2u);  // B is not valid
  // The relative identity is the listed one without its domain: lab.local/Users/A becomes Users/A.
  EXPECT_EQ(persons[0]->record.relativeIdentity, u"Users/A");
  EXPECT_FALSE(persons[0]->notUserMailbox);
  EXPECT_EQ(vq::com::VariantText(persons[0]->record.mailboxIdentity), u"ga");
  EXPECT_TRUE(persons[1]->notUserMailbox);  // linked mailbox
  EXPECT_EQ(persons[1]->emailAddress, u"c@x");

  // A person already loaded runs nothing more.
  size_t sent = f.runner->Commands().size();
  // The name passed here differs from the loaded one and is ignored: the call reports success from
  // the state already held. Enabling such a person is refused instead, also without a command.
  EXPECT_TRUE(persons[0]->LoadMailboxPerson(u"other", CTemp()));
  EXPECT_FALSE(persons[0]->EnableMailbox(u"lab.local/a", u"DB"));
  EXPECT_EQ(f.runner->Commands().size(), sent);

  // CreateMailbox finds a person by its relative identity in any case.
  CCDOExMailboxPerson* again = database->CreateMailbox(u"a", u"users/a");
  EXPECT_EQ(again, persons[0]);
  // One reference is held by the database, one by the vector and one by the pointer just returned.
  EXPECT_EQ(persons[0]->RefCount(), 3);
  EXPECT_EQ(f.runner->Commands().size(), sent);
  again->Release();
  for (CCDOExMailboxPerson* person : persons) person->Release();
  EXPECT_EQ(database->Release(), 0);  // and its persons with it
}

// Follows the two ways to make a mailbox. A disconnected mailbox found in the statistics is
// connected again by its old identity, and when none is found a new one is enabled. Both need the
// database's domain to build the user's path.
TEST(StoreObjectTest, CreatingMailboxes) {
  Fixture f;
  f.runner->Reply(u"Get-MailboxStatistics", u"Identity:old-guid\r\n<->");
  f.runner->Reply(u"Connect-Mailbox", u"");
  CCDOExMDBProc* database = f.ServerDatabase(u"DB");
  EXPECT_EQ(database->CreateMailbox(u"ann", u"Ann"), nullptr);  // no domain: nothing runs
  EXPECT_TRUE(f.runner->Commands().empty());
  database->domain = u"lab.local";
  CCDOExMailboxPerson* person = database->CreateMailbox(u"o'neil", u"O'Neil");
  ASSERT_NE(person, nullptr);
  // One reference is for the caller and one stays with the database, which keeps the person in its
  // list.
  EXPECT_EQ(person->RefCount(), 2);
  ASSERT_EQ(f.runner->Commands().size(), 2u);
  EXPECT_EQ(f.runner->Commands()[0],
            u"Get-MailboxStatistics -Server '' | Where {$_.DisconnectDate -ne $null} | where {$_.DisplayName -eq "
            u"'O''Neil'} | where {$_.Database -eq 'DB'}");
  EXPECT_EQ(f.runner->Commands()[1],
            u"Connect-Mailbox -Identity 'old-guid' -Database 'DB' -user 'lab.local/o''neil' -Confirm:$false");
  person->Release();
  // Enabling that fails leaves no person behind.
  Fixture g;
  // An empty statistics reply means there is no old mailbox to reconnect, which sends the call
  // down the Enable-Mailbox path.
  g.runner->Reply(u"Get-MailboxStatistics", u"");
  g.runner->Reply(u"Enable-Mailbox", u"", false);
  CCDOExMDBProc* other = g.ServerDatabase(u"DB");
  other->domain = u"lab.local";
  EXPECT_EQ(other->CreateMailbox(u"bo", u"Bo"), nullptr);
  EXPECT_EQ(g.runner->Commands().back(), u"Enable-Mailbox -Identity 'lab.local/bo' -Database 'DB'");
  EXPECT_EQ(other->PersonCount(), 0u);
  other->Release();
  database->Release();
  // Without a runner there is nothing to connect through.
  CCDOExMailboxPerson lonely(nullptr);
  EXPECT_FALSE(lonely.ConnectMailbox(u"a", u"b", u"c"));
}

TEST(StoreObjectTest, StorageGroupLoadingAndCopies) {
  // A null value leaves the Replicated line out of the reply altogether. The group then counts as
  // replicated but not local, which is not the same as the explicit none.
  struct Case {
    const char16_t* replicated;
    bool isReplicated;
    bool local;
  } cases[] = {{u"Local", true, true}, {u"Remote", true, false}, {u"none", false, false}, {nullptr, true, false}};
  for (const Case& c : cases) {
    Fixture f;
    // The repeated Guid line checks that the first one wins, so g1 is expected and g2 is ignored.
    std::u16string reply = u"Name:SG\r\nGuid:g1\r\nGuid:g2\r\n";
    if (c.replicated) reply += u"Replicated:" + std::u16string(c.replicated) + u"\r\n";
    f.runner->Reply(u"get-storagegroup -identity 'EX\\SG'", reply + u"<->");
    // Both listings succeed with no text, which makes the group load with no databases instead of
    // failing.
    f.runner->Reply(u"get-mailboxdatabase -storagegroup", u"");
    f.runner->Reply(u"get-publicfolderdatabase -storagegroup", u"");
    f.runner->Reply(u"Get-StorageGroupCopyStatus", u"Identity:EX\\SG\r\n<->");
    CCDOExStoreGroup* group = new CCDOExStoreGroup(nullptr, f.runner.Get());
    ASSERT_TRUE(group->LoadStoreGroup(u"EX\\SG", CTemp(), false, true));
    EXPECT_EQ(group->groupGuid, u"g1");
    EXPECT_EQ(group->IsReplicated(), c.isReplicated);
    EXPECT_EQ(group->IsLocalReplication(), c.local);
    EXPECT_TRUE(group->HasNoDatabases());
    // The copy reply is a complete record holding only an Identity, so there is no status to
    // report and the text stays empty.
    EXPECT_EQ(group->GetCopyStatus(), u"");
    EXPECT_EQ(group->Release(), 0);
  }
}

TEST(StoreObjectTest, CreatingDatabasesInAGroup) {
  Fixture f;
  // The prefix has to match to the letter, with its two spaces and the doubled quote, or the
  // runner would report a failure and no database would be made.
  f.runner->Reply(u"new-mailboxdatabase  -name 'New''DB' -storagegroup 'EX\\SG'",
                  u"Name:New'DB\r\nIdentity:EX\\SG\\New'DB\r\nGuid:ng\r\nPublicFolderDatabase:EX\\SG2\\PF\r\n"
                  u"ObjectCategory:lab.local/x\r\nEdbFilePath:C:\\n.edb\r\n<->");
  f.runner->Reply(u"Set-MailboxDatabase", u"");
  CCDOExStoreGroup* group = new CCDOExStoreGroup(nullptr, f.runner.Get());
  group->SetIdentity(u"EX\\SG");
  EXPECT_EQ(group->CreateMDB(u"New'DB", nullptr), nullptr);  // not bound: nothing runs
  // Marks the group as bound by hand, so creation is allowed without first scripting a load of the
  // group.
  group->SetBound(true);
  CCDOExMDBProc* database = group->CreateMDB(u"New'DB", nullptr);
  ASSERT_NE(database, nullptr);
  // One reference belongs to the caller and one to the group, so the database outlives the
  // caller's Release for as long as the group does.
  EXPECT_EQ(database->RefCount(), 2);
  EXPECT_EQ(database->Identity(), u"EX\\SG\\New'DB");
  EXPECT_EQ(database->defaultPublicDatabase, u"SG2\\PF");
  EXPECT_EQ(database->domain, u"lab.local");
  EXPECT_EQ(vq::com::VariantText(database->GetRecord()->identity), u"ng");
  // The same name in other letters gives the same database, with nothing sent.
  size_t sent = f.runner->Commands().size();
  CCDOExMDBProc* same = group->CreateMDB(u"NEW'db", nullptr);
  EXPECT_EQ(same, database);
  EXPECT_EQ(f.runner->Commands().size(), sent);
  // The follow-up command uses the full identity from the creation reply, not the short name that
  // was passed in.
  EXPECT_EQ(f.runner->Commands().back(), u"Set-MailboxDatabase 'EX\\SG\\New''DB' -AllowFileRestore $true");
  same->Release();
  database->Release();
  EXPECT_EQ(group->Release(), 0);
}

TEST(StoreObjectTest, BaseHelpers) {
  EXPECT_EQ(DistinguishedNameOfUrl(u"LDAP://dc1.lab.local/CN=SG,CN=InformationStore,DC=lab"),
            u"CN=SG,CN=InformationStore,DC=lab");
  EXPECT_EQ(DistinguishedNameOfUrl(u"LDAP:"), u"");
  // Each of the eleven replaced characters turns into one underscore, so the length of the name
  // does not change.
  EXPECT_EQ(MakeSafeFileName(u"a~b\\c/d:e*f?g\"h'i|j<k>l"), u"a_b_c_d_e_f_g_h_i_j_k_l");
  EXPECT_EQ(TreeNameOfPath(u"CN=Public Folders,CN=Folder Hierarchies"), u"Public Folders");
  // The comma ends the name, and without one the result is empty, as the next check shows. A path
  // with no CN= in front is expected to lose its first two characters.
  EXPECT_EQ(TreeNameOfPath(u"xxTree,rest"), u"Tree");
  EXPECT_EQ(TreeNameOfPath(u"CN=NoComma"), u"");
  // The comparison is exact, so the parsed number must be the same double as the literal. A text
  // without the build part in brackets gives 0.
  EXPECT_EQ(VersionNumberOfText(u"Version 8.1 (Build 240.6)"), 8.1);
  EXPECT_EQ(VersionNumberOfText(u"Version 14.2 (Build 247.5)"), 14.2);
  EXPECT_EQ(VersionNumberOfText(u"Version 14.2"), 0.0);
  EXPECT_EQ(VersionNumberOfText(u""), 0.0);
}

TEST(StoreObjectTest, ReadersOfTheToolProcessFields) {
  auto fields = [](std::initializer_list<const char16_t*> list) {
    std::u16string text;
    for (const char16_t* field : list) {
      text += field;
      text += u'\0';
    }
    return CDOEXData::WideStream(text);
  };
  CCDOExManager manager(false, false);
  CCDOExMDBProc mailbox(&manager, nullptr);
  CDOEXData::WideStream m =
      fields({u"EX\\SG\\DB", u"C:\\db.edb", u"C:\\db.stm", u"C:\\logs", u"E00", u"SG\\PF", u"lab.local", u"1", u"0"});
  mailbox.ReadFrom(m);
  EXPECT_EQ(mailbox.Identity(), u"EX\\SG\\DB");
  EXPECT_EQ(mailbox.secondPath, u"C:\\db.stm");
  EXPECT_EQ(mailbox.logFilePrefix, u"E00");
  EXPECT_EQ(mailbox.domain, u"lab.local");
  EXPECT_TRUE(mailbox.recovery);
  EXPECT_FALSE(mailbox.IsReplicated());

  CCDOExPDBProc publicDatabase(&manager, nullptr);
  CDOEXData::WideStream p = fields({u"PF", u"e", u"s", u"l", u"E01", u"CN=Tree"});
  publicDatabase.ReadFrom(p);
  EXPECT_EQ(publicDatabase.folderTree, u"CN=Tree");

  CCDOExStoreGroup group(&manager, nullptr);
  CDOEXData::WideStream g = fields({u"EX\\SG", u"L", u"S", u"E02", u"guid", u"1", u"1"});
  group.ReadFrom(g);
  EXPECT_EQ(group.groupGuid, u"guid");
  EXPECT_TRUE(group.IsLocalReplication());

  CCDOExMailboxPerson person(&mailbox);
  CDOEXData::WideStream q = fields({u"Ann", u"ann@x", u"lab.local/Users/Ann", u"1", u"1"});
  person.ReadFrom(q);
  EXPECT_EQ(person.emailAddress, u"ann@x");
  EXPECT_TRUE(person.loaded);
  EXPECT_TRUE(person.notUserMailbox);

  // A boolean that is no digit, or a text that ends too early, is an error.
  CDOEXData::WideStream badBool = fields({u"EX\\SG", u"L", u"S", u"E02", u"guid", u"yes", u"1"});
  EXPECT_THROW(group.ReadFrom(badBool), CDOEXData::RecordReadError);
  CDOEXData::WideStream shortPerson = fields({u"Ann"});
  EXPECT_THROW(person.ReadFrom(shortPerson), CDOEXData::RecordReadError);
}
