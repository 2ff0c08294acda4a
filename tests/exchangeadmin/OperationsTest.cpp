// The administrative operations against a lab that keeps what they change:
// the commands sent, the folders chosen for new databases, and what a fresh
// discovery finds afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/WmiServerType.h"
#include "Platform/Admin/ShellRunner.h"
#include "Platform/Admin/WmiStandIn.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Win32/WideText.h"
#include "tests/exchangeadmin/AdminLab.h"
#include "tests/exchangeadmin/ScriptedRunner.h"

using namespace CDOEXProc;
using vq::admin::ShellRunnerControl;

namespace {

// Windows paths on drive C: land below the test's folder.
class DriveC {
 public:
  // Declare this after the lab: its folder lies inside the lab's, and being destroyed first it
  // removes the variable while that folder still exists.
  explicit DriveC(const AdminLab& lab) : root_(lab.folder() / "c") {
    lab.folder().MakeFolder("c");
    ::setenv("VQ_DRIVE_C", root_.c_str(), 1);
  }
  ~DriveC() { ::unsetenv("VQ_DRIVE_C"); }
  void MakeFolder(const std::string& below) const { std::filesystem::create_directories(root_ + "/" + below); }

 private:
  std::string root_;
};

// Lists the mailbox databases first and the public ones after them, as the expected lists do. Each
// name is copied before the reference that came with the list is given back.
std::vector<std::u16string> Names(CCDOExManager& manager) {
  std::vector<std::u16string> names;
  std::vector<CCDOExMDBProc*> databases;
  manager.GetMailboxDBs(databases);
  for (CCDOExMDBProc* database : databases) {
    names.push_back(database->GetRecord()->name);
    database->Release();
  }
  std::vector<CCDOExPDBProc*> publicDatabases;
  manager.GetPublicDBs(publicDatabases);
  for (CCDOExPDBProc* database : publicDatabases) {
    names.push_back(database->GetRecord()->name);
    database->Release();
  }
  return names;
}

bool Connect(CCDOExManager& manager, const char16_t* server) {
  return manager.Connect(server, u"", u"", false, false, true);
}

// The folder under which new databases of the bundled EX2010 server are expected; the paths below
// are built from it.
const char16_t kDataPath[] = u"C:\\Program Files\\Microsoft\\Exchange Server\\V14\\Mailbox";

}  // namespace

TEST(OperationsTest, ServerLevelDatabasesOnExchange2010) {
  AdminLab lab("EX2010");
  DriveC drive(lab);
  drive.MakeFolder("Program Files/Microsoft/Exchange Server/V14/Mailbox/Sales_Q1");  // taken
  CCDOExManager manager(false, true);
  ASSERT_TRUE(Connect(manager, u"EX2010"));
  ShellRunnerControl::Reset();
  CCDOExMDBProc* sales = manager.CreateMDB(u"Sales:Q1", nullptr);
  ASSERT_NE(sales, nullptr);
  EXPECT_EQ(sales->RefCount(), 2);
  std::u16string folder = std::u16string(kDataPath) + u"\\Sales_Q10";
  std::vector<std::u16string> expected = {u"new-mailboxdatabase -name 'Sales:Q1' -EdbFilePath '" + folder +
                                              u"\\Sales_Q1.edb' -LogFolderPath '" + folder +
                                              u"' -server 'EX2010.lab.local'",
                                          u"Set-MailboxDatabase 'Sales:Q1' -AllowFileRestore $true"};
  EXPECT_EQ(ShellRunnerControl::Transcript(), expected);
  EXPECT_EQ(sales->edbFilePath, folder + u"\\Sales_Q1.edb");
  EXPECT_EQ(sales->domain, u"lab.local");

  // The next one of the same safe name takes the next number.
  CCDOExPDBProc* publicDatabase = nullptr;
  std::vector<CCDOExPDBProc*> publicDatabases;
  manager.GetPublicDBs(publicDatabases);
  ASSERT_EQ(publicDatabases.size(), 1u);
  publicDatabase = publicDatabases[0];
  ShellRunnerControl::Reset();
  CCDOExMDBProc* second = manager.CreateMDB(u"Sales?Q1", publicDatabase);
  ASSERT_NE(second, nullptr);
  std::u16string next = std::u16string(kDataPath) + u"\\Sales_Q11";
  EXPECT_EQ(ShellRunnerControl::Transcript()[0],
            u"new-mailboxdatabase -name 'Sales?Q1' -EdbFilePath '" + next + u"\\Sales_Q1.edb' -LogFolderPath '" + next +
                u"' -PublicFolderDatabase 'Public Folder Database EX2010' -server 'EX2010.lab.local'");
  EXPECT_EQ(second->defaultPublicDatabase, u"Public Folder Database EX2010");
  CCDOExPDBProc* archive = manager.CreatePDB(u"Archive");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(manager.CreatePDB(u"archive"), archive);  // the same object, nothing sent
  EXPECT_EQ(archive->RefCount(), 3);
  archive->Release();
  archive->Release();
  second->Release();
  sales->Release();
  publicDatabase->Release();

  // A fresh manager finds them, allowed file restore included.
  CCDOExManager fresh(false, true);
  ASSERT_TRUE(Connect(fresh, u"EX2010"));
  EXPECT_EQ(Names(fresh), (std::vector<std::u16string>{u"DB01", u"Sales:Q1", u"Sales?Q1",
                                                       u"Public Folder Database EX2010", u"Archive"}));
  EXPECT_EQ(fresh.CountDatabases(false), 5);
  EXPECT_EQ(fresh.CountDatabases(true), 5);

  // Deleting reports what the shell did.
  EXPECT_TRUE(fresh.DeleteMailboxDB(u"sales:q1"));
  EXPECT_FALSE(fresh.DeleteMailboxDB(u"Sales:Q1"));  // no longer listed
  ShellRunnerControl::FailCommand(u"remove-publicfolderdatabase");
  EXPECT_FALSE(fresh.DeletePublicDB(u"Archive"));
  EXPECT_EQ(fresh.CountDatabases(false), 4);
  CCDOExManager after(false, true);
  ASSERT_TRUE(Connect(after, u"EX2010"));
  EXPECT_EQ(Names(after).size(), 4u);

  // Exchange 2010 has no storage groups to create, and trees are made
  // through the management objects only.
  ShellRunnerControl::Reset();
  EXPECT_EQ(after.CreateStoreGroup(u"SG"), nullptr);
  EXPECT_EQ(after.CreatePublicFolderTree(u"Tree"), nullptr);
}

TEST(OperationsTest, StorageGroupAndDatabaseOnExchange2007) {
  AdminLab lab("EX2007");
  DriveC drive(lab);
  CCDOExManager manager(false, true);
  EXPECT_EQ(manager.CreateStoreGroup(u"Third"), nullptr);  // not loaded: nothing runs
  ASSERT_TRUE(Connect(manager, u"EX2007"));
  EXPECT_EQ(manager.CreateMDB(u"X", nullptr), nullptr);  // databases belong to groups here
  ShellRunnerControl::Reset();
  CCDOExStoreGroup* group = manager.CreateStoreGroup(u"Third Group");
  ASSERT_NE(group, nullptr);
  const std::u16string data = u"C:\\Program Files\\Microsoft\\Exchange Server\\Mailbox";
  ASSERT_EQ(ShellRunnerControl::Transcript().size(), 1u);
  EXPECT_EQ(ShellRunnerControl::Transcript()[0],
            u"new-storagegroup -name 'Third Group' -server 'EX2007.lab.local' "
            u"-LogFolderPath '" +
                data + u"\\Third Group' -SystemFolderPath '" + data + u"\\Third Group'");
  EXPECT_EQ(group->Identity(), u"EX2007\\Third Group");
  EXPECT_FALSE(group->IsReplicated());  // "None"
  EXPECT_EQ(manager.CreateStoreGroup(u"third group"), group);
  group->Release();
  CCDOExMDBProc* database = group->CreateMDB(u"DB3", nullptr);
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(ShellRunnerControl::Transcript()[1],
            u"new-mailboxdatabase  -name 'DB3' -storagegroup 'EX2007\\Third Group'");
  database->Release();
  group->Release();

  CCDOExManager fresh(false, true);
  ASSERT_TRUE(Connect(fresh, u"EX2007"));
  std::vector<CCDOExStoreGroup*> groups;
  fresh.GetStoreGroups(groups);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2]->GetRecord()->name, u"Third Group");
  std::vector<CCDOExMDBProc*> databases;
  groups[2]->GetDatabases(databases);
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_EQ(databases[0]->GetRecord()->name, u"DB3");
  EXPECT_TRUE(databases[0]->SetAllowFileRestore(false));
  databases[0]->Release();
  // A group that still holds a database is not removed.
  EXPECT_FALSE(fresh.DeleteStoreGroup(u"Third Group"));
  groups[0]->Release();
  groups[1]->Release();
  // Copy commands of the replicated group.
  EXPECT_EQ(groups[2]->GetCopyStatus(), u"");
  groups[2]->Release();
  groups.clear();
  fresh.GetStoreGroups(groups);
  EXPECT_EQ(groups[0]->GetCopyStatus(), u"Healthy");
  EXPECT_TRUE(groups[0]->SuspendCopy());
  EXPECT_EQ(groups[0]->GetCopyStatus(), u"Suspended");
  EXPECT_TRUE(groups[0]->ResumeCopy());
  EXPECT_TRUE(groups[0]->UpdateCopy());
  EXPECT_EQ(groups[0]->GetCopyStatus(), u"Healthy");
  for (CCDOExStoreGroup* g : groups) g->Release();
}

// Runs the same round trip through the shell and through the management objects. A status of 0
// means mounted and 1 dismounted; state starts at -1, so a call that wrote nothing would show.
TEST(OperationsTest, MountDismountAndStatusRoundTrips) {
  {
    AdminLab lab("EX2010");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(Connect(manager, u"EX2010"));
    std::vector<CCDOExMDBProc*> databases;
    manager.GetMailboxDBs(databases);
    CCDOExMDBProc* db01 = databases[0];
    int32_t state = -1;
    EXPECT_TRUE(db01->Dismount(0));
    ASSERT_TRUE(db01->GetStatus(&state));
    EXPECT_EQ(state, 1);
    // A second manager reads the lab anew, which shows that the dismount reached the server and
    // not just the object it was called on.
    CCDOExManager other(false, true);
    ASSERT_TRUE(Connect(other, u"EX2010"));
    EXPECT_EQ(other.CountDatabases(true), 1);  // only the public database is mounted
    EXPECT_TRUE(db01->Mount(0));
    ASSERT_TRUE(db01->GetStatus(&state));
    EXPECT_EQ(state, 0);
    db01->Release();
  }
  {
    AdminLab lab("EX2003");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(Connect(manager, u"EX2003"));
    std::vector<CCDOExStoreGroup*> groups;
    manager.GetStoreGroups(groups);
    EXPECT_TRUE(groups[0]->AreAllDatabasesMounted());
    std::vector<CCDOExMDBProc*> databases;
    groups[0]->GetDatabases(databases);
    int32_t state = -1;
    EXPECT_TRUE(databases[0]->Dismount(30));
    ASSERT_TRUE(databases[0]->GetStatus(&state));
    EXPECT_EQ(state, 1);
    EXPECT_FALSE(groups[0]->AreAllDatabasesMounted());
    EXPECT_TRUE(databases[0]->SetAllowFileRestore(true));
    // Asks the lab itself, so the check does not depend on what the database object remembers.
    EXPECT_TRUE(vq::lab::CurrentLab::Get()->AllowsFileRestore(
        *vq::lab::CurrentLab::Get()->FindDatabase(u"Mailbox Store (EX2003)")));
    EXPECT_TRUE(databases[0]->Mount(30));
    EXPECT_TRUE(groups[0]->AreAllDatabasesMounted());
    databases[0]->Release();
    for (CCDOExStoreGroup* g : groups) g->Release();
  }
}

// Three ways to a mailbox: enabling a user through the shell, creating one through the management
// objects, and connecting a disconnected mailbox again. After each, a fresh manager must find the
// result.
TEST(OperationsTest, MailboxesCreatedOnBothPathsAreFoundNextTime) {
  {
    AdminLab lab("EX2010");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(Connect(manager, u"EX2010"));
    std::vector<CCDOExMDBProc*> databases;
    manager.GetMailboxDBs(databases);
    CCDOExMailboxPerson* person = databases[0]->CreateMailbox(u"newbie", u"Users/newbie");
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(ShellRunnerControl::Transcript().back(), u"Enable-Mailbox -Identity 'lab.local/newbie' -Database 'DB01'");
    // The user has a mailbox by now, so the second try gives null and no second person.
    EXPECT_EQ(databases[0]->CreateMailbox(u"newbie", u"Users/newbie"), nullptr);  // already enabled
    person->Release();
    databases[0]->Release();
    CCDOExManager fresh(false, true);
    ASSERT_TRUE(Connect(fresh, u"EX2010"));
    databases.clear();
    fresh.GetMailboxDBs(databases);
    std::vector<CCDOExMailboxPerson*> persons;
    databases[0]->GetMailboxes(persons);
    // The bundled database starts with four persons and the new one makes five, listed last.
    ASSERT_EQ(persons.size(), 5u);
    EXPECT_EQ(persons.back()->record.alias, u"newbie");
    for (auto* p : persons) p->Release();
    databases[0]->Release();
  }
  {
    AdminLab lab("EX2003");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(Connect(manager, u"EX2003"));
    std::vector<CCDOExStoreGroup*> groups;
    manager.GetStoreGroups(groups);
    std::vector<CCDOExMDBProc*> databases;
    groups[0]->GetDatabases(databases);
    CCDOExMailboxPerson* person = databases[0]->CreateMailbox(u"CN=Nora New,CN=Users", u"CN=Nora New,CN=Users");
    ASSERT_NE(person, nullptr);
    // The path given is relative to the domain; the identity is the full LDAP path with the
    // domain's parts added at the end.
    EXPECT_EQ(person->identity, u"LDAP://CN=Nora New,CN=Users,DC=lab,DC=local");
    person->Release();
    databases[0]->Release();
    for (auto* g : groups) g->Release();
    CCDOExManager fresh(false, true);
    ASSERT_TRUE(Connect(fresh, u"EX2003"));
    groups.clear();
    fresh.GetStoreGroups(groups);
    databases.clear();
    groups[0]->GetDatabases(databases);
    std::vector<CCDOExMailboxPerson*> persons;
    databases[0]->GetMailboxes(persons);
    // The order of persons is not assumed on this path, so the whole list is searched by display
    // name. The loop has no early exit because each entry has to be released.
    bool found = false;
    for (auto* p : persons) {
      found = found || p->displayName == u"Nora New";
      p->Release();
    }
    EXPECT_TRUE(found);
    databases[0]->Release();
    for (auto* g : groups) g->Release();
  }
  {
    // A disconnected mailbox of the same display name is connected again.
    nlohmann::json definition = nlohmann::json::parse(R"json({
      "organisation": {"name": "Org", "domain": "lab.local"},
      "servers": [{"name": "EX14", "version": "Version 14.3 (Build 1.0)",
                   "databases": [{"kind": "mailbox", "name": "DBA",
                                  "mailboxes": [{"alias": "gone", "displayName": "Gone Gary", "disconnected": true},
                                                {"alias": "here", "displayName": "Here Hanna"}]}]}]})json");
    AdminLab lab(definition, "EX14");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(Connect(manager, u"EX14"));
    std::vector<CCDOExMDBProc*> databases;
    manager.GetMailboxDBs(databases);
    ASSERT_EQ(databases.size(), 1u);
    // The disconnected mailbox is in the lab but is not counted as a person, which leaves one.
    EXPECT_EQ(databases[0]->PersonCount(), 1u);
    // The display name matches the disconnected mailbox, so the creation must end in a connect
    // command and not in Enable-Mailbox.
    CCDOExMailboxPerson* person = databases[0]->CreateMailbox(u"gary", u"Gone Gary");
    ASSERT_NE(person, nullptr);
    std::u16string connect = ShellRunnerControl::Transcript().back();
    // A search from the back that may start only at position 0 finds the text just as a prefix.
    // The identity that follows is not compared.
    EXPECT_EQ(connect.rfind(u"Connect-Mailbox -Identity '", 0), 0u) << VqWideToUtf8(connect);
    person->Release();
    databases[0]->Release();
    CCDOExManager fresh(false, true);
    ASSERT_TRUE(Connect(fresh, u"EX14"));
    databases.clear();
    fresh.GetMailboxDBs(databases);
    // The mailbox connected again now counts beside the one that was there from the start.
    EXPECT_EQ(databases[0]->PersonCount(), 2u);
    databases[0]->Release();
  }
}

TEST(OperationsTest, DatabaseCopies) {
  AdminLab lab("EX2010");
  CCDOExManager manager(false, true);
  ASSERT_TRUE(Connect(manager, u"EX2010"));
  CCDOExMDBProc* db02 = new CCDOExMDBProc(&manager, manager.Runner());
  db02->SetIdentity(u"DB02");
  std::vector<std::u16string> copies;
  EXPECT_TRUE(db02->SuspendPassiveCopies(&copies));
  EXPECT_EQ(copies, (std::vector<std::u16string>{u"DB02\\EX2010", u"DB02\\EX2010C"}));
  ShellRunnerControl::Reset();
  EXPECT_TRUE(db02->ResumeCopies(copies));
  EXPECT_EQ(ShellRunnerControl::Transcript()[0],
            u"Resume-MailboxdatabaseCopy -identity 'DB02\\EX2010' -Confirm:$false");
  EXPECT_TRUE(db02->ReseedCopies({u"DB02\\EX2010C"}));
  EXPECT_FALSE(db02->ReseedCopies({u"DB02\\NOWHERE"}));
  db02->Release();
}

namespace {

// Puts a runner, an edition and a mode directly into the manager, so the limits can be checked
// without connecting to a server.
class EditionManager : public CCDOExManager {
 public:
  EditionManager(IPowerShellRunner* runner, const char16_t* edition, ExchangeVersionMode mode)
      : CCDOExManager(false, false) {
    runner_ = vq::com::ComPtr<IPowerShellRunner>(runner);
    edition_ = edition;
    versionMode_ = mode;
  }
};

}  // namespace

TEST(OperationsTest, CapacityTable) {
  auto runner = vq::com::ComPtr<ScriptedRunner>::Adopt(new ScriptedRunner);
  struct ShellRow {
    const char16_t* edition;
    ExchangeVersionMode mode;
    int32_t groups;
    int32_t databases;
  } shellRows[] = {
      {u"Standard Edition", 0, 5, 5},
      {u"STANDARD", 1, -1, 5},
      {u"Enterprise", 0, 50, 50},
      {u"Enterprise", 1, -1, 100},
  };
  for (const ShellRow& row : shellRows) {
    EditionManager manager(runner.Get(), row.edition, row.mode);
    EXPECT_EQ(manager.GetMaxStoreGroups(), row.groups) << VqWideToUtf8(row.edition) << " " << row.mode;
    EXPECT_EQ(manager.GetMaxDatabases(), row.databases) << VqWideToUtf8(row.edition) << " " << row.mode;
  }
  struct WmiRow {
    int wmiType;  // -1: no provider
    int32_t groups;
    int32_t databases;
  } wmiRows[] = {{0, 1, 2}, {1, 4, 20}, {2, 4, 20}, {3, 4, 50}, {5, 4, 50}, {-1, 4, 50}};
  for (const WmiRow& row : wmiRows) {
    SCOPED_TRACE(row.wmiType);
    nlohmann::json definition = {{"organisation", {{"name", "Org"}, {"domain", "lab.local"}}},
                                 {"servers",
                                  {{{"name", "EX65"},
                                    {"version", "Version 6.5 (Build 7638.2)"},
                                    {"host", {{"wmiServerType", row.wmiType}}},
                                    {"storageGroups", nlohmann::json::array()}}}}};
    AdminLab lab(definition, "EX65");
    ForgetExchangeServerType();
    CCDOExManager manager(false, true);
    EXPECT_EQ(manager.GetMaxStoreGroups(), row.groups);
    EXPECT_EQ(manager.GetMaxDatabases(), row.databases);
    EXPECT_EQ(vq::admin::WmiControl::QueryCount(), row.wmiType < 0 ? 0 : 1);  // asked once per process
  }
}

// Does the work of the shell tests through directory objects on EX2003. Names become distinguished
// names, and a new object's identity is taken from the address it was saved at.
TEST(OperationsTest, CreatingThroughTheManagementObjects) {
  AdminLab lab("EX2003");
  CCDOExManager manager(false, true);
  ASSERT_TRUE(manager.Connect(u"EX2003", u"", u"", true, false, true));
  CCDOExStoreGroup* group = manager.CreateStoreGroup(u"Third SG");
  ASSERT_NE(group, nullptr);
  const std::u16string serverDn =
      u"CN=EX2003,CN=Servers,CN=First Administrative Group,CN=Administrative Groups,CN=First Organization,"
      u"CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=lab,DC=local";
  // The identity is the distinguished name of the URL it was saved at.
  EXPECT_EQ(group->Identity(), u"CN=Third SG,CN=InformationStore," + serverDn);
  vq::com::ComBstr elsewhere(u"LDAP://dc1.lab.local/CN=Other,CN=InformationStore," + serverDn);
  // The group already stands for a saved object. Create answers true without looking at the new
  // address or name, so the record must still say Third SG.
  EXPECT_TRUE(group->Create(elsewhere.Get(), u"Other"));  // bound already: nothing changes
  EXPECT_EQ(group->GetRecord()->name, u"Third SG");
  CCDOExMDBProc* database = group->CreateMDB(u"New Store", nullptr);
  ASSERT_NE(database, nullptr);
  // On this path the domain is written as directory parts, not as lab.local as it is through the
  // shell.
  EXPECT_EQ(database->domain, u"DC=lab,DC=local");
  database->Release();
  EXPECT_EQ(group->CreatePDB(u"No Tree", u""), nullptr);  // a public store needs its tree
  CCDOExPDBProc* archive = group->CreatePDBInTree(u"Tree Store", u"Project Archive");
  ASSERT_NE(archive, nullptr);
  // The tree is stored as a full address: the directory server, the tree's name, then the base
  // under which the trees lie.
  EXPECT_EQ(archive->folderTree, u"LDAP://dc1.lab.local/CN=Project Archive," + manager.FolderTreeBase());
  archive->Release();
  group->Release();

  CCDOExManager fresh(false, true);
  ASSERT_TRUE(fresh.Connect(u"EX2003", u"", u"", false, false, true));
  std::vector<CCDOExStoreGroup*> groups;
  fresh.GetStoreGroups(groups);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2]->GetRecord()->name, u"Third SG");
  std::vector<CCDOExMDBProc*> databases;
  groups[2]->GetDatabases(databases);
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_EQ(databases[0]->GetRecord()->name, u"New Store");
  std::vector<CCDOExPDBProc*> publicDatabases;
  groups[2]->GetPublicDBs(publicDatabases);
  ASSERT_EQ(publicDatabases.size(), 1u);
  // The tree's name must come back from the address that was saved with the store.
  EXPECT_EQ(publicDatabases[0]->GetRecord()->associatedStore, u"Project Archive");
  publicDatabases[0]->Release();
  databases[0]->Release();
  for (auto* g : groups) g->Release();
  EXPECT_TRUE(fresh.SaveServer());

  // Folder trees: created beside the others, found by the next search, and
  // removed unless a store holds them.
  CCDOExPublicFolderTree* tree = manager.CreatePublicFolderTree(u"Team Tree");
  ASSERT_NE(tree, nullptr);
  // Asking for an existing tree in other case returns the same object with one more reference, so
  // two releases follow.
  EXPECT_EQ(manager.CreatePublicFolderTree(u"team tree"), tree);
  tree->Release();
  tree->Release();
  CCDOExManager withTrees(false, true);
  ASSERT_TRUE(withTrees.Connect(u"EX2003", u"", u"", true, false, false));
  EXPECT_TRUE(withTrees.HasPublicFolderTree(u"Team Tree"));
  // A store still uses this tree, so it must not be removed. The last manager confirms that it
  // remains and that Team Tree is gone.
  EXPECT_FALSE(withTrees.DeletePublicFolderTree(u"Public Folders"));
  EXPECT_TRUE(withTrees.DeletePublicFolderTree(u"Team Tree"));
  EXPECT_FALSE(withTrees.HasPublicFolderTree(u"Team Tree"));
  CCDOExManager afterwards(false, true);
  ASSERT_TRUE(afterwards.Connect(u"EX2003", u"", u"", true, false, false));
  EXPECT_FALSE(afterwards.HasPublicFolderTree(u"Team Tree"));
  EXPECT_TRUE(afterwards.HasPublicFolderTree(u"Public Folders"));
}

// Loads a group that was built by hand from nothing but its identity, once through the shell and
// once through the management objects, and then checks that a refresh replaces old data.
TEST(OperationsTest, GroupLoadAndDatabaseRefresh) {
  {
    AdminLab lab("EX2007");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(Connect(manager, u"EX2007"));
    NodeHolder<CCDOExStoreGroup> group(new CCDOExStoreGroup(&manager, manager.Runner()));
    group->SetIdentity(u"EX2007\\Second Storage Group");
    ASSERT_TRUE(group->Load(false));
    EXPECT_EQ(group->GetRecord()->name, u"Second Storage Group");
    EXPECT_EQ(group->logFilePrefix, u"E01");
    std::vector<CCDOExPDBProc*> publicDatabases;
    group->GetPublicDBs(publicDatabases);
    ASSERT_EQ(publicDatabases.size(), 1u);
    EXPECT_EQ(publicDatabases[0]->Identity(), u"EX2007\\Second Storage Group\\Public Folder Database");
    // Loading with false leaves the databases as bare identities; the record of each is read when
    // Open is called.
    EXPECT_FALSE(publicDatabases[0]->IsBound());  // only its identity is known
    EXPECT_TRUE(publicDatabases[0]->Open());
    EXPECT_EQ(publicDatabases[0]->GetRecord()->name, u"Public Folder Database");
    publicDatabases[0]->Release();
    // Counts the commands so far, so that the second Load can be shown to send none.
    size_t sent = ShellRunnerControl::Transcript().size();
    EXPECT_TRUE(group->Load(false));  // bound: nothing more
    EXPECT_EQ(ShellRunnerControl::Transcript().size(), sent);

    std::vector<CCDOExStoreGroup*> groups;
    manager.GetStoreGroups(groups);
    std::vector<CCDOExMDBProc*> databases;
    groups[0]->GetDatabases(databases);
    CCDOExMailboxPerson* late = databases[0]->CreateMailbox(u"late", u"Users/late");
    ASSERT_NE(late, nullptr);
    late->Release();
    // A wrong name is written into the record on purpose; the refresh has to read the true one
    // again.
    databases[0]->GetRecord()->name = u"stale";
    ASSERT_TRUE(databases[0]->Refresh());
    EXPECT_EQ(databases[0]->GetRecord()->name, u"Mailbox Database");
    // The new mailbox was already in the list before the refresh. A count of 4 shows that the list
    // was rebuilt and the persons were not added a second time.
    EXPECT_EQ(databases[0]->PersonCount(), 4u);  // alice, bob, support and the new one
    for (auto* d : databases) d->Release();
    for (auto* g : groups) g->Release();
  }
  {
    AdminLab lab("EX2003");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(Connect(manager, u"EX2003"));
    // No runner is passed, so this group is read through the management objects, and its identity
    // has to be a full LDAP address.
    NodeHolder<CCDOExStoreGroup> group(new CCDOExStoreGroup(&manager));
    group->SetIdentity(
        u"LDAP://dc1.lab.local/CN=First Storage Group,CN=InformationStore,CN=EX2003,CN=Servers,CN=First "
        u"Administrative Group,CN=Administrative Groups,CN=First Organization,CN=Microsoft Exchange,CN=Services,"
        u"CN=Configuration,DC=lab,DC=local");
    ASSERT_TRUE(group->Load(true));
    EXPECT_EQ(group->logFilePrefix, u"E00");
    std::vector<CCDOExMDBProc*> databases;
    group->GetDatabases(databases);
    ASSERT_EQ(databases.size(), 1u);
    EXPECT_TRUE(databases[0]->Open());
    EXPECT_EQ(databases[0]->GetRecord()->name, u"Mailbox Store (EX2003)");
    // A store of this version has a second file, with the extension .stm, and its path must be
    // read as well.
    EXPECT_EQ(databases[0]->secondPath, u"C:\\Program Files\\Exchsrvr\\mdbdata\\Mailbox Store (EX2003).stm");
    databases[0]->Release();
  }
}
