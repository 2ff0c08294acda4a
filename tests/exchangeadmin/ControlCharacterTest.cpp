// Names and identities holding a control character: every operation that
// would send one refuses it before anything runs, on the shell path and
// through the management objects, and the server stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "Platform/Admin/ShellRunner.h"
#include "tests/exchangeadmin/AdminLab.h"
#include "tests/exchangeadmin/TreeDump.h"

using namespace CDOEXProc;
using vq::admin::ShellRunnerControl;

namespace {

// CR, LF, TAB, NUL, ESC, DEL, a C1 control (NEL) and the line separator.
const std::vector<std::u16string>& Breaks() {
  static const std::vector<std::u16string> breaks = {u"\r",   u"\n",   u"\t",   std::u16string(1, u'\0'),
                                                     u"\x1b", u"\x7f", u"\x85", u"\u2028"};
  return breaks;
}

std::string Shown(const std::u16string& text) {
  std::string shown;
  for (char16_t c : text) shown += std::to_string(static_cast<unsigned>(c)) + " ";
  return shown;
}

// The tree a fresh manager reads of the server.
std::string FreshTree(const char16_t* server) {
  CCDOExManager fresh(false, true);
  if (!fresh.Connect(server, u"", u"", true, false, true)) return "not connected";
  return DumpTree(fresh);
}

template <class Node>
Node* First(const std::vector<Node*>& nodes) {
  for (size_t i = 1; i < nodes.size(); ++i) nodes[i]->Release();
  return nodes.empty() ? nullptr : nodes[0];
}

// One operation given a name that holds the break: true when it did
// something (an object came back or the call succeeded).
using Operation = std::function<bool(CCDOExManager&, const std::u16string&)>;

struct Named {
  const char* what;
  Operation run;
  // Works on a bound object whose identity holds the break: only the shell
  // sends that identity; a bound management object does not use it.
  bool byIdentity = false;
};

// The operations of a database of the manager, with its identity made to
// hold the break for the while of the call.
template <class Database>
bool WithIdentity(Database* database, const std::u16string& name, const std::function<bool(Database*)>& call) {
  if (database == nullptr) return false;
  const std::u16string kept = database->Identity();
  database->SetIdentity(kept + name);
  bool done = call(database);
  database->SetIdentity(kept);
  database->Release();
  return done;
}

CCDOExMDBProc* FirstMailboxDatabase(CCDOExManager& manager) {
  std::vector<CCDOExMDBProc*> databases;
  manager.GetMailboxDBs(databases);
  return First(databases);
}

CCDOExStoreGroup* FirstGroup(CCDOExManager& manager) {
  std::vector<CCDOExStoreGroup*> groups;
  manager.GetStoreGroups(groups);
  return First(groups);
}

CCDOExMDBProc* FirstGroupDatabase(CCDOExManager& manager) {
  CCDOExStoreGroup* group = FirstGroup(manager);
  if (group == nullptr) return nullptr;
  std::vector<CCDOExMDBProc*> databases;
  group->GetDatabases(databases);
  group->Release();
  return First(databases);
}

bool Released(CBaseRefProc* node) {
  if (node == nullptr) return false;
  node->Release();
  return true;
}

using DatabaseOf = CCDOExMDBProc* (*)(CCDOExManager&);

// An operation on a database whose identity is made to hold the break.
Named OnIdentity(const char* what, DatabaseOf find, bool (*call)(CCDOExMDBProc*)) {
  return {
      what,
      [find, call](CCDOExManager& m, const std::u16string& n) { return WithIdentity<CCDOExMDBProc>(find(m), n, call); },
      true};
}

// A mailbox made in a database; the break goes after the user name and the
// key where their mark is not empty.
Named NewMailbox(const char* what, DatabaseOf find, const char16_t* user, const char16_t* userMark, const char16_t* key,
                 const char16_t* keyMark) {
  return {what, [=](CCDOExManager& m, const std::u16string& n) {
            CCDOExMDBProc* d = find(m);
            const std::u16string u = std::u16string(user) + (*userMark ? n : u"");
            const std::u16string k = std::u16string(key) + (*keyMark ? n : u"");
            bool done = d && Released(d->CreateMailbox(u, k));
            if (d) d->Release();
            return done;
          }};
}

const std::vector<Named>& ServerLevelOperations() {
  static const std::vector<Named> operations = {
      {"CreateMDB", [](CCDOExManager& m, const std::u16string& n) { return Released(m.CreateMDB(n, nullptr)); }},
      {"CreateMDBWithPDBName",
       [](CCDOExManager& m, const std::u16string& n) { return Released(m.CreateMDBWithPDBName(n, u"")); }},
      {"CreateMDBWithPDBName public",
       [](CCDOExManager& m, const std::u16string& n) { return Released(m.CreateMDBWithPDBName(u"New", n)); }},
      {"CreatePDB", [](CCDOExManager& m, const std::u16string& n) { return Released(m.CreatePDB(n)); }},
      {"DeleteMailboxDB", [](CCDOExManager& m, const std::u16string& n) { return m.DeleteMailboxDB(n); }},
      {"DeletePublicDB", [](CCDOExManager& m, const std::u16string& n) { return m.DeletePublicDB(n); }},
      OnIdentity("Mount", FirstMailboxDatabase, [](CCDOExMDBProc* d) { return d->Mount(0); }),
      OnIdentity("Dismount", FirstMailboxDatabase, [](CCDOExMDBProc* d) { return d->Dismount(0); }),
      OnIdentity("Delete", FirstMailboxDatabase, [](CCDOExMDBProc* d) { return d->Delete(); }),
      NewMailbox("CreateMailbox user", FirstMailboxDatabase, u"newbie", u"x", u"Users/newbie", u""),
      NewMailbox("CreateMailbox key", FirstMailboxDatabase, u"newbie", u"", u"Users/newbie", u"x"),
      {"GrantImpersonation",
       [](CCDOExManager& m, const std::u16string& n) {
         m.GrantImpersonation(u"backup" + n);
         return false;
       }},
  };
  return operations;
}

const std::vector<Named>& GroupOperations() {
  static const std::vector<Named> operations = {
      {"CreateStoreGroup", [](CCDOExManager& m, const std::u16string& n) { return Released(m.CreateStoreGroup(n)); }},
      {"DeleteStoreGroup", [](CCDOExManager& m, const std::u16string& n) { return m.DeleteStoreGroup(n); }},
      {"group CreateMDB",
       [](CCDOExManager& m, const std::u16string& n) {
         CCDOExStoreGroup* g = FirstGroup(m);
         bool done = g && Released(g->CreateMDB(n, nullptr));
         if (g) g->Release();
         return done;
       }},
      {"group CreatePDB",
       [](CCDOExManager& m, const std::u16string& n) {
         CCDOExStoreGroup* g = FirstGroup(m);
         bool done = g && Released(g->CreatePDB(n, u"LDAP://dc1.lab.local/CN=Public Folders"));
         if (g) g->Release();
         return done;
       }},
      {"group CreatePDBInTree",
       [](CCDOExManager& m, const std::u16string& n) {
         CCDOExStoreGroup* g = FirstGroup(m);
         bool done = g && Released(g->CreatePDBInTree(u"Tree Store", u"Public Folders" + n));
         if (g) g->Release();
         return done;
       }},
      {"CreatePublicFolderTree",
       [](CCDOExManager& m, const std::u16string& n) { return Released(m.CreatePublicFolderTree(n)); }},
      {"DeletePublicFolderTree", [](CCDOExManager& m, const std::u16string& n) { return m.DeletePublicFolderTree(n); }},
      {"group Delete",
       [](CCDOExManager& m, const std::u16string& n) {
         return WithIdentity<CCDOExStoreGroup>(FirstGroup(m), n, [](CCDOExStoreGroup* g) { return g->Delete(); });
       },
       true},
      OnIdentity("group database Mount", FirstGroupDatabase, [](CCDOExMDBProc* d) { return d->Mount(0); }),
      OnIdentity("group database Dismount", FirstGroupDatabase, [](CCDOExMDBProc* d) { return d->Dismount(0); }),
      NewMailbox("group database CreateMailbox", FirstGroupDatabase, u"CN=newbie", u"x", u"newbie", u"x"),
  };
  return operations;
}

struct Layout {
  const char* server;
  const char16_t* wideServer;
  bool shell;  // the runner's path, else the management objects'
  const std::vector<Named>& (*operations)();
};

class ControlCharacterTest : public ::testing::TestWithParam<Layout> {};

TEST_P(ControlCharacterTest, NothingRunsAndTheServerStaysAsItWas) {
  const Layout& layout = GetParam();
  AdminLab lab(layout.server);
  const std::string before = FreshTree(layout.wideServer);
  ASSERT_NE("not connected", before);
  CCDOExManager manager(false, true);
  ASSERT_TRUE(manager.Connect(layout.wideServer, u"", u"", true, false, true));
  for (const std::u16string& brk : Breaks()) {
    {
      CCDOExManager other(false, true);
      ShellRunnerControl::Reset();
      EXPECT_FALSE(other.Connect(layout.wideServer + brk, u"", u"", true, false, true)) << Shown(brk);
      EXPECT_TRUE(ShellRunnerControl::Transcript().empty()) << Shown(brk);
    }
    for (const Named& operation : layout.operations()) {
      if (operation.byIdentity && !layout.shell) continue;
      for (const std::u16string& name : {u"DB01" + brk + u"X", brk, u"Name" + brk}) {
        ShellRunnerControl::Reset();
        EXPECT_FALSE(operation.run(manager, name)) << operation.what << " " << Shown(name);
        if (layout.shell) {
          EXPECT_TRUE(ShellRunnerControl::Transcript().empty()) << operation.what << " " << Shown(name);
        }
      }
    }
  }
  EXPECT_EQ(before, FreshTree(layout.wideServer));
}

INSTANTIATE_TEST_SUITE_P(Paths, ControlCharacterTest,
                         ::testing::Values(Layout{"EX2010", u"EX2010", true, ServerLevelOperations},
                                           Layout{"EX2007", u"EX2007", true, GroupOperations},
                                           Layout{"EX2003", u"EX2003", false, GroupOperations},
                                           Layout{"EX2003", u"EX2003", false, ServerLevelOperations}));

TEST(HoldsControlCharacterTest, OnlyControlCharactersAndLineSeparators) {
  for (const std::u16string& brk : Breaks()) EXPECT_TRUE(HoldsControlCharacter(u"a" + brk + u"b")) << Shown(brk);
  for (char16_t c = 1; c < 0x20; ++c) EXPECT_TRUE(HoldsControlCharacter(std::u16string(1, c))) << c;
  for (char16_t c = 0x80; c < 0xA0; ++c) EXPECT_TRUE(HoldsControlCharacter(std::u16string(1, c))) << c;
  for (const char16_t* plain : {u"DB01", u"Sales:Q1", u"Mailbox Database 0312", u"O'Brien", u"Büro \u00A0Ost", u""}) {
    EXPECT_FALSE(HoldsControlCharacter(plain)) << Shown(plain);
  }
}

}  // namespace
