// Connecting to each server of the bundled lab: the shell commands sent and
// the tree built (every record's units) against golden files, and the ways a
// discovery must fail rather than hand out a partial tree.
#include <gtest/gtest.h>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "Platform/Admin/CdoexmStandIn.h"
#include "Platform/Admin/ShellRunner.h"
#include "Platform/Win32/WideText.h"
#include "tests/exchangeadmin/AdminLab.h"
#include "tests/exchangeadmin/TreeDump.h"

using namespace CDOEXProc;
using vq::admin::ShellRunnerControl;

namespace {

// Joins the commands sent since the last reset, one per line in UTF-8, which is the form the
// golden transcripts are compared in.
std::string Transcript() {
  std::string text;
  for (const std::u16string& command : ShellRunnerControl::Transcript()) text += VqWideToUtf8(command) + "\n";
  return text;
}

// Connects with empty credentials and with the two flags off that the extended test on EX2003
// turns on, so trees and directory data are not read.
bool ConnectAsTheBackupDoes(CCDOExManager& manager, const char16_t* server) {
  return manager.Connect(server, u"", u"", false, false, true);
}

}  // namespace

// Each server gets its own lab, and three managers read it: one plainly, one with the reply's keys
// in another order, one with a single record per page. The first tree is checked against the
// golden file and then serves as the measure for the other two.
TEST(DiscoveryTest, EachBundledServerMatchesItsGoldenFiles) {
  for (const char* server : {"EX2003", "EX2007", "EX2010", "EX2016"}) {
    SCOPED_TRACE(server);
    AdminLab lab(server);
    CCDOExManager manager(false, true);
    ASSERT_TRUE(ConnectAsTheBackupDoes(manager, VqUtf8ToWide(server).c_str()));
    std::string tree = DumpTree(manager);
    EXPECT_EQ(CompareWithGolden(std::string(server) + ".tree", tree), "");
    // The transcript has to be compared before the next reset, which clears it. The resets below
    // also remove the setting of the previous variation, so reordering and paging are tried one at
    // a time.
    EXPECT_EQ(CompareWithGolden(std::string(server) + ".transcript", Transcript()), "");

    // Keys in another order give the same tree.
    ShellRunnerControl::Reset();
    ShellRunnerControl::ReorderKeys(true);
    CCDOExManager reordered(false, true);
    ASSERT_TRUE(ConnectAsTheBackupDoes(reordered, VqUtf8ToWide(server).c_str()));
    EXPECT_EQ(DumpTree(reordered), tree);

    // One record per page gives the same tree.
    ShellRunnerControl::Reset();
    ShellRunnerControl::SetPageSize(1);
    CCDOExManager paged(false, true);
    ASSERT_TRUE(ConnectAsTheBackupDoes(paged, VqUtf8ToWide(server).c_str()));
    EXPECT_EQ(DumpTree(paged), tree);
  }
}

// Turns on both extra flags on a server that is read through the management objects. The tree
// lookup ignores case.
TEST(DiscoveryTest, ServerWithoutShellWithTreesAndDirectoryData) {
  AdminLab lab("EX2003");
  CCDOExManager manager(false, true);
  ASSERT_TRUE(manager.Connect(u"EX2003", u"", u"", true, true, true));
  EXPECT_EQ(CompareWithGolden("EX2003-extended.tree", DumpTree(manager)), "");
  EXPECT_TRUE(manager.HasPublicFolderTree(u"project archive"));
  EXPECT_FALSE(manager.HasPublicFolderTree(u"Other"));
}

// Follows reference counts through the lists. The manager keeps one reference to each node of its
// tree, and a list handed to a caller adds one for each entry, which the caller must release.
TEST(DiscoveryTest, WhatTheListsHoldAndTheirReferences) {
  AdminLab lab("EX2010");
  CCDOExManager manager(false, true);
  ASSERT_TRUE(ConnectAsTheBackupDoes(manager, u"EX2010"));
  std::vector<CCDOExStoreGroup*> groups;
  manager.GetStoreGroups(groups);
  EXPECT_TRUE(groups.empty());  // databases sit under the server

  // The manager's list call appends to what the vector holds, null entries included. Two nulls and
  // one database make three entries, so the database is at index 2.
  std::vector<CCDOExMDBProc*> databases = {nullptr, nullptr};
  manager.GetMailboxDBs(databases);
  ASSERT_EQ(databases.size(), 3u);  // the two entries stay
  CCDOExMDBProc* db01 = databases[2];
  EXPECT_EQ(db01->GetRecord()->name, u"DB01");  // DB02 is EX2010B's, the recovery database is left out
  // One reference is the manager's and one belongs to the vector.
  EXPECT_EQ(db01->RefCount(), 2);
  std::vector<CCDOExMailboxPerson*> persons;
  db01->GetMailboxes(persons);
  ASSERT_EQ(persons.size(), 4u);
  for (CCDOExMailboxPerson* person : persons) {
    EXPECT_EQ(person->RefCount(), 2);
    // The flag has to be set for the room mailbox and clear for the other three persons.
    bool room = person->record.alias == u"room1";
    EXPECT_EQ(person->notUserMailbox, room) << VqWideToUtf8(person->displayName);
    person->Release();
    EXPECT_EQ(person->RefCount(), 1);
  }
  db01->Release();
  EXPECT_EQ(db01->RefCount(), 1);

  // A second Connect on a loaded manager sends nothing.
  ShellRunnerControl::Reset();
  EXPECT_TRUE(ConnectAsTheBackupDoes(manager, u"EX2010"));
  EXPECT_TRUE(ShellRunnerControl::Transcript().empty());
}

TEST(DiscoveryTest, Exchange2007GroupsSharedAndInvalidMailboxes) {
  AdminLab lab("EX2007");
  CCDOExManager manager(false, true);
  ASSERT_TRUE(ConnectAsTheBackupDoes(manager, u"EX2007"));
  EXPECT_TRUE(manager.HasRecovery());  // the recovery group is seen, not loaded
  std::vector<CCDOExStoreGroup*> groups;
  manager.GetStoreGroups(groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_TRUE(groups[0]->IsReplicated());
  EXPECT_TRUE(groups[0]->IsLocalReplication());
  std::vector<CCDOExMDBProc*> databases;
  groups[0]->GetDatabases(databases);
  ASSERT_EQ(databases.size(), 1u);
  std::vector<CCDOExMailboxPerson*> persons;
  databases[0]->GetMailboxes(persons);
  std::vector<std::u16string> aliases;
  for (CCDOExMailboxPerson* person : persons) {
    // A star marks a person who is not a user mailbox, which lets one list check the order, the
    // names and the flag together.
    aliases.push_back(person->record.alias + (person->notUserMailbox ? u"*" : u""));
    person->Release();
  }
  // ghost's record is not valid: no person; support is shared: skipped by the walk.
  EXPECT_EQ(aliases, (std::vector<std::u16string>{u"alice", u"bob", u"support*"}));
  // Asking again into the same vector releases what it held first.
  std::vector<CCDOExMDBProc*> again;
  groups[0]->GetDatabases(again);
  // Three references: the group's own, the one in databases and the one in again. The second call
  // gives back the one in again before it takes a new one, so the count stays at 3 and does not
  // rise to 4.
  EXPECT_EQ(databases[0]->RefCount(), 3);
  groups[0]->GetDatabases(again);
  EXPECT_EQ(again.size(), 1u);
  EXPECT_EQ(databases[0]->RefCount(), 3);
  again[0]->Release();
  databases[0]->Release();
  EXPECT_EQ(databases[0]->RefCount(), 1);
  for (CCDOExStoreGroup* group : groups) group->Release();
}

TEST(DiscoveryTest, FailuresMakeConnectFail) {
  struct Case {
    const char* what;
    const char* server;
    const char16_t* connectTo;
    const char16_t* failing;  // command part that fails, or null
    const char16_t* noEnd;    // command part answered without "<->", or null
    bool pad;                 // blanks around the colons
    int failPageAfter;
  } cases[] = {
      {"server missing", "EX2010", u"NOPE", nullptr, nullptr, false, -1},
      {"server listing fails", "EX2010", u"EX2010", u"get-ExchangeServer", nullptr, false, -1},
      {"server reply without record end", "EX2010", u"EX2010", nullptr, u"get-ExchangeServer", false, -1},
      {"blanks around the colon", "EX2010", u"EX2010", nullptr, nullptr, true, -1},
      {"database listing fails", "EX2010", u"EX2010", u"get-mailboxdatabase -server", nullptr, false, -1},
      {"one database cannot be read", "EX2010", u"EX2010", u"get-mailboxdatabase -identity 'DB01'", nullptr, false, -1},
      {"mailbox listing fails", "EX2010", u"EX2010", u"Get-Mailbox -Database", nullptr, false, -1},
      {"a mailbox cannot be read", "EX2010", u"EX2010", u"Get-Mailbox -Identity 'lab.local/Users/Eve", nullptr, false,
       -1},
      {"a listing page cannot be read", "EX2010", u"EX2010", nullptr, nullptr, false, 0},
      {"group listing fails", "EX2007", u"EX2007", u"get-storagegroup -server", nullptr, false, -1},
      {"public databases of a group fail", "EX2007", u"EX2007", u"get-publicfolderdatabase -storagegroup", nullptr,
       false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdminLab lab(c.server);
    if (c.failing) ShellRunnerControl::FailCommand(c.failing, 1);
    if (c.noEnd) ShellRunnerControl::OmitRecordEnd(c.noEnd);
    ShellRunnerControl::PadColons(c.pad);
    ShellRunnerControl::FailPageAfter(c.failPageAfter);
    CCDOExManager manager(false, true);
    EXPECT_FALSE(ConnectAsTheBackupDoes(manager, c.connectTo));
    std::vector<CCDOExMDBProc*> databases;
    manager.GetMailboxDBs(databases);
    std::vector<CCDOExStoreGroup*> groups;
    manager.GetStoreGroups(groups);
    EXPECT_TRUE(databases.empty() && groups.empty());  // no partial tree is handed out

    // Once the fault is gone, the same manager reads the whole server.
    ShellRunnerControl::Reset();
    if (std::u16string(c.connectTo) != u"NOPE") {
      EXPECT_TRUE(ConnectAsTheBackupDoes(manager, c.connectTo));
      manager.GetMailboxDBs(databases);
      manager.GetStoreGroups(groups);
      EXPECT_FALSE(databases.empty() && groups.empty());
    }
    for (auto* d : databases) d->Release();
    for (auto* g : groups) g->Release();
  }
}

// Faults of the management objects. A single group that does not open is taken for the recovery
// group and the connection goes on; a second one can no longer be explained that way, so the
// connection fails.
TEST(DiscoveryTest, ServerWithoutShellFailures) {
  // Each entry of failOpen is part of the name of an object that will not open. The fields
  // connects and recovery are the results expected from Connect and HasRecovery.
  struct Case {
    const char* what;
    std::vector<const char16_t*> failOpen;
    const char16_t* failProperty;
    bool connects;
    bool recovery;
  } cases[] = {
      {"a store that does not open", {u"CN=Mailbox Store (EX2003)"}, nullptr, false, false},
      {"one group that does not open is the recovery group", {u"CN=Second Storage Group"}, nullptr, true, true},
      {"two groups that do not open", {u"CN=Second Storage Group", u"CN=First Storage Group"}, nullptr, false, false},
      {"the group list cannot be read", {}, u"StorageGroups", false, false},
      {"the mailbox list of a store cannot be read", {}, u"MailboxStoreDBs", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdminLab lab("EX2003");
    for (const char16_t* part : c.failOpen) vq::admin::CdoexmControl::FailOpen(part);
    if (c.failProperty) vq::admin::CdoexmControl::FailProperty(c.failProperty);
    CCDOExManager manager(false, true);
    EXPECT_EQ(ConnectAsTheBackupDoes(manager, u"EX2003"), c.connects);
    EXPECT_EQ(manager.HasRecovery(), c.recovery);
    std::vector<CCDOExStoreGroup*> groups;
    manager.GetStoreGroups(groups);
    // Groups are handed out exactly when the connection succeeded, also in the row with a recovery
    // group, where the other group remains.
    EXPECT_EQ(groups.empty(), !c.connects);
    for (auto* g : groups) g->Release();
  }
  AdminLab lab("EX2003");
  CCDOExManager manager(false, true);
  // A connection that failed leaves the manager unloaded, so it can be used again for a server
  // that exists.
  EXPECT_FALSE(ConnectAsTheBackupDoes(manager, u"NOPE"));
  EXPECT_FALSE(manager.IsLoaded());
  EXPECT_TRUE(ConnectAsTheBackupDoes(manager, u"EX2003"));
}

// Moves the failing allocation forward in steps of 7 (0, 7, 14 and so on) until Connect gets
// through. Each earlier try must fail and leave no groups behind.
TEST(DiscoveryTest, AllocationFailuresAnywhereFailConnectCleanly) {
  for (const char* server : {"EX2003", "EX2007"}) {
    SCOPED_TRACE(server);
    AdminLab lab(server);
    std::u16string name = VqUtf8ToWide(server);
    bool reachedTheEnd = false;
    for (int after = 0; after < 2000 && !reachedTheEnd; after += 7) {
      CCDOExManager manager(false, true);
      // The fault is set after the manager is built and removed before its lists are read, so it
      // strikes inside Connect alone.
      vq::com::ComFaults::FailAllocationAfter(after);
      bool connected = ConnectAsTheBackupDoes(manager, name.c_str());
      vq::com::ComFaults::Reset();
      std::vector<CCDOExStoreGroup*> groups;
      manager.GetStoreGroups(groups);
      if (connected) {
        reachedTheEnd = true;  // the failure came after the last allocation
        EXPECT_EQ(groups.size(), 2u);
      } else {
        EXPECT_TRUE(groups.empty()) << after;
      }
      for (auto* g : groups) g->Release();
    }
    // Without this check the loop could use up its tries with failures only and the test would
    // still pass.
    EXPECT_TRUE(reachedTheEnd);
  }
}

// The plain load reads the names directly under the server and stops there. It therefore also
// lists what a full connection leaves out: three groups on EX2007 instead of two, three databases
// on EX2010 instead of one.
TEST(DiscoveryTest, PlainLoadKnowsOnlyTheUpperLevel) {
  {
    AdminLab lab("EX2007");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(manager.LoadServerPlain(u"EX2007", u"", u""));
    std::vector<CCDOExStoreGroup*> groups;
    manager.GetStoreGroups(groups);
    ASSERT_EQ(groups.size(), 3u);  // the recovery group too: nothing is read below the server
    EXPECT_EQ(groups[0]->Identity(), u"EX2007\\First Storage Group");
    // The group does have databases in the lab, but they have not been read, so it reports none.
    EXPECT_TRUE(groups[0]->HasNoDatabases());
    for (auto* g : groups) g->Release();
  }
  {
    AdminLab lab("EX2010");
    CCDOExManager manager(false, true);
    ASSERT_TRUE(manager.LoadServerPlain(u"EX2010", u"", u""));
    std::vector<CCDOExMDBProc*> databases;
    manager.GetMailboxDBs(databases);
    EXPECT_EQ(databases.size(), 3u);  // every database the server lists
    for (auto* d : databases) {
      // The persons of a database are not read either, so the count is 0 for each database
      // whatever the lab holds.
      EXPECT_EQ(d->PersonCount(), 0u);
      d->Release();
    }
  }
}
