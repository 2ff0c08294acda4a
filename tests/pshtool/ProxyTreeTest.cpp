// The server tree read through the tool process against the same tree read
// in the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/CDOEXProcWrapper.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClientHolder.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ReplyBlock.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Pipe/ProcessApi.h"
#include "Platform/Win32/WideText.h"
#include "tests/pshtool/PipeTestFolder.h"
#include "tests/support/SourceTree.h"

using namespace CDOEXProc;

namespace {

// Compares managers that reach the server through the tool process with one that works in this
// process, and checks which requests a proxy sends and what it makes of bad replies. Dump writes a
// tree out as lines of text, so that two trees can be compared as lists. The tool hangs on the
// process-wide pipe client holder: settings must be in the environment before the connect that
// starts it, and destroying the holder lets the next connect start a new one. Nodes are reference
// counted, and what a getter or a create call returns has to be released.
template <class Record>
std::string Bytes(const Record& record) {
  WCHAR* buffer = nullptr;
  unsigned int length = 0;
  // The buffer comes back allocated and has to be freed here with delete[]. The length is used as
  // a count of bytes, not of WCHARs.
  record.SaveToBuffer(&buffer, &length);
  std::string bytes(reinterpret_cast<const char*>(buffer), length);
  delete[] buffer;
  return bytes;
}

std::string Text(const std::u16string& text) { return VqWideToUtf8(text); }

// Releases the listed nodes when the scope ends, once per entry, to give back the references the
// getters added. It must not be copied, or the same references would be given back twice.
template <class Node>
struct Held {
  std::vector<Node*> nodes;
  ~Held() {
    for (Node* node : nodes) node->Release();
  }
};

void DumpPersons(CCDOExMDBProc* database, std::vector<std::string>* out) {
  Held<CCDOExMailboxPerson> persons;
  database->GetMailboxes(persons.nodes);
  for (CCDOExMailboxPerson* person : persons.nodes) {
    // The two flags stand side by side, so a loaded person with a user mailbox shows as "10". The
    // raw record is added last, so a difference in a field not listed here is noticed as well.
    out->push_back("person " + Text(person->displayName) + "|" + Text(person->emailAddress) + "|" +
                   Text(person->identity) + "|" + std::to_string(person->loaded) +
                   std::to_string(person->notUserMailbox) + "|" + Bytes(person->record));
  }
}

void DumpMailboxDatabase(CCDOExMDBProc* database, std::vector<std::string>* out) {
  // Takes the paths and names from the object and the record's bytes besides, because a proxy has
  // to fill both from the reply.
  out->push_back("mdb " + Text(database->Identity()) + "|" + Text(database->edbFilePath) + "|" +
                 Text(database->secondPath) + "|" + Text(database->logFolderPath) + "|" +
                 Text(database->logFilePrefix) + "|" + Text(database->defaultPublicDatabase) + "|" +
                 Text(database->domain) + "|" + std::to_string(database->recovery) +
                 std::to_string(database->replicated) + "|" + Bytes(*database->GetRecord()));
  DumpPersons(database, out);
}

void DumpPublicDatabase(CCDOExPDBProc* database, std::vector<std::string>* out) {
  out->push_back("pdb " + Text(database->Identity()) + "|" + Text(database->edbFilePath) + "|" +
                 Text(database->logFolderPath) + "|" + Text(database->logFilePrefix) + "|" +
                 Text(database->folderTree) + "|" + Bytes(*database->GetRecord()));
}

// Everything the node walk reads of a tree, in its order.
std::vector<std::string> Dump(CCDOExManager& manager) {
  std::vector<std::string> out;
  out.push_back("mode " + std::to_string(manager.GetVersionMode()));
  out.push_back("server " + Text(manager.ServerRecord().name) + "|" + Text(manager.ServerRecord().value));
  Held<CCDOExStoreGroup> groups;
  manager.GetStoreGroups(groups.nodes);
  for (CCDOExStoreGroup* group : groups.nodes) {
    out.push_back("sg " + Text(group->Identity()) + "|" + Text(group->logFolderPath) + "|" +
                  Text(group->systemFolderPath) + "|" + Text(group->logFilePrefix) + "|" + Text(group->groupGuid) +
                  "|" + Bytes(*group->GetRecord()));
    // Declared inside the loop, so a group's databases are released before the next group is read
    // and before the groups themselves.
    Held<CCDOExMDBProc> databases;
    group->GetDatabases(databases.nodes);
    for (CCDOExMDBProc* database : databases.nodes) DumpMailboxDatabase(database, &out);
    Held<CCDOExPDBProc> publics;
    group->GetPublicDBs(publics.nodes);
    for (CCDOExPDBProc* database : publics.nodes) DumpPublicDatabase(database, &out);
  }
  Held<CCDOExMDBProc> databases;
  manager.GetMailboxDBs(databases.nodes);
  for (CCDOExMDBProc* database : databases.nodes) DumpMailboxDatabase(database, &out);
  Held<CCDOExPDBProc> publics;
  manager.GetPublicDBs(publics.nodes);
  for (CCDOExPDBProc* database : publics.nodes) DumpPublicDatabase(database, &out);
  return out;
}

// Requests the tool has served, as its count file says.
int ServedRequests(const vqtest::TestFolder& folder) {
  std::ifstream in(folder / "requests");
  // Stays 0 when the file does not exist yet, which means that nothing has been served.
  int count = 0;
  in >> count;
  return count;
}

// Each case stands alone: the lab of the process is loaded again for its
// server, and its state (what operations change) is its own.
class ProxyTreeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ::setenv("VQ_LAB_SERVER", GetParam(), 1);
    ::setenv("VQ_LAB_STATE", (folder_.folder() / "state").c_str(), 1);
    vq::lab::CurrentLab::Set(nullptr);
  }
  void TearDown() override {
    DestroyPipeClientHolder(GetPipeClientHolder());
    vq::lab::CurrentLab::Set(nullptr);
    ::unsetenv("VQ_LAB_SERVER");
    ::unsetenv("VQ_LAB_STATE");
  }
  PipeTestFolder folder_;
};

TEST_P(ProxyTreeTest, TreeThroughTheToolEqualsTheTreeInTheProcess) {
  CCDOExManager local(false, true);
  ASSERT_TRUE(local.Connect(VqUtf8ToWide(GetParam()), u"", u"", false, false, true));
  std::vector<std::string> expected = Dump(local);
  // The mode and server lines are written even for an empty tree. More than four lines means that
  // groups or databases were read, so two empty trees cannot pass as equal.
  ASSERT_GT(expected.size(), 4u);

  CDOEXProcWrapper::CCDOExMWrapper proxy;
  ASSERT_TRUE(proxy.Connect(VqUtf8ToWide(GetParam()), u"", u"", false, false, true));
  // The proxy is dumped by the same code as the manager in the process, so a difference can come
  // only from what the two objects hold.
  EXPECT_EQ(expected, Dump(proxy));
}

// A second connect answers from the tree already read, as the manager in
// the process does: no request, no second copy of the tree.
TEST_P(ProxyTreeTest, SecondConnectKeepsTheOneTree) {
  CDOEXProcWrapper::CCDOExMWrapper proxy;
  ASSERT_TRUE(proxy.Connect(VqUtf8ToWide(GetParam()), u"", u"", false, false, true));
  std::vector<std::string> first = Dump(proxy);
  int served = ServedRequests(folder_.folder());
  ASSERT_TRUE(proxy.Connect(VqUtf8ToWide(GetParam()), u"", u"", false, false, true));
  EXPECT_EQ(first, Dump(proxy));
  EXPECT_EQ(served, ServedRequests(folder_.folder()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProxyTreeTest, ::testing::Values("EX2007", "EX2010"));

// Five proxies connect one after the other through the one tool.
TEST(ProxyToolTest, FiveConnectsRunOneTool) {
  PipeTestFolder folder;
  ::setenv("VQ_LAB_SERVER", "EX2010", 1);
  ::setenv("VQ_LAB_STATE", (folder.folder() / "state").c_str(), 1);
  vq::lab::CurrentLab::Set(nullptr);
  for (int connect = 0; connect < 5; ++connect) {
    CDOEXProcWrapper::CCDOExMWrapper proxy;
    ASSERT_TRUE(proxy.Connect(u"EX2010", u"", u"", false, false, true));
    std::vector<DWORD> running;
    ASSERT_TRUE(vqpipe::QueryJobProcessIds(GetPipeClientHolder()->client->Job(), &running));
    EXPECT_EQ(1u, running.size()) << "connect " << connect;
  }
  DestroyPipeClientHolder(GetPipeClientHolder());
  vq::lab::CurrentLab::Set(nullptr);
  ::unsetenv("VQ_LAB_SERVER");
  ::unsetenv("VQ_LAB_STATE");
}

// The bundled lab with both mailbox databases of EX2010 on that server.
std::string LabWithTwoDatabases(const vqtest::TestFolder& folder) {
  std::string lab = folder / "lab";
  vqtest::LinkBundledLabMail(lab);
  std::string json = vqtest::BundledLabJson();
  // DB02 loses its other server and its copies.
  const std::string name = "\"name\": \"DB02\",";
  std::string::size_type at = json.find(name);
  std::string::size_type end = at == std::string::npos ? at : json.find("\"mailboxes\"", at);
  if (end == std::string::npos) return std::string();
  json.replace(at + name.size(), end - at - name.size(), " ");
  std::ofstream(lab + "/lab.json") << json;
  return lab;
}

TEST(ProxyConnectTest, OneDatabaseThatFailsToConnectFailsTheConnect) {
  PipeTestFolder folder;
  std::string lab = LabWithTwoDatabases(folder.folder());
  ASSERT_FALSE(lab.empty());
  ::setenv("VQ_LAB", lab.c_str(), 1);
  ::setenv("VQ_LAB_STATE", (folder.folder() / "state").c_str(), 1);
  ::setenv("VQ_LAB_SERVER", "EX2010", 1);
  {
    CDOEXProcWrapper::CCDOExMWrapper proxy;
    ASSERT_TRUE(proxy.Connect(u"EX2010", u"", u"", false, false, true));
    std::vector<CCDOExMDBProc*> databases;
    proxy.GetMailboxDBs(databases);
    ASSERT_EQ(2u, databases.size());
    for (CCDOExMDBProc* database : databases) database->Release();
  }
  // The first database's persons cannot be read (the second request); the
  // second database's can, and still the connect fails.
  DestroyPipeClientHolder(GetPipeClientHolder());  // the next connect starts a tool that is told so
  ::setenv("VQ_PSHTOOL_FAULT", "short@2", 1);
  ::unlink((folder.folder() / "requests").c_str());
  {
    CDOEXProcWrapper::CCDOExMWrapper proxy;
    EXPECT_FALSE(proxy.Connect(u"EX2010", u"", u"", false, false, true));
    std::vector<CCDOExMDBProc*> databases;
    proxy.GetMailboxDBs(databases);
    ASSERT_EQ(2u, databases.size());  // what was read stays
    EXPECT_FALSE(databases[0]->IsBound());
    EXPECT_TRUE(databases[1]->IsBound());
    for (CCDOExMDBProc* database : databases) database->Release();
    // A retry reads the tree again into empty lists.
    ASSERT_TRUE(proxy.Connect(u"EX2010", u"", u"", false, false, true));
    databases.clear();
    proxy.GetMailboxDBs(databases);
    EXPECT_EQ(2u, databases.size());
    for (CCDOExMDBProc* database : databases) database->Release();
  }
  DestroyPipeClientHolder(GetPipeClientHolder());
  ::unsetenv("VQ_LAB");
  ::unsetenv("VQ_LAB_STATE");
  ::unsetenv("VQ_LAB_SERVER");
}

class ProxyOperationTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VQ_LAB_STATE", (folder_.folder() / "state").c_str(), 1); }
  void TearDown() override {
    DestroyPipeClientHolder(GetPipeClientHolder());
    ::unsetenv("VQ_LAB_STATE");
    ::unsetenv("VQ_LAB_SERVER");
  }
  // The first server-level mailbox database of a connected proxy.
  CCDOExMDBProc* FirstDatabase(CCDOExManager& manager) {
    // Each listed database carries a reference. All but the first are released here; the first
    // goes to the caller, who must release it. Null means that the server has none at this level.
    std::vector<CCDOExMDBProc*> databases;
    manager.GetMailboxDBs(databases);
    for (size_t i = 1; i < databases.size(); ++i) databases[i]->Release();
    return databases.empty() ? nullptr : databases[0];
  }
  PipeTestFolder folder_;
};

TEST_F(ProxyOperationTest, DismountAndMountReachTheServerAndReadTheStatusWord) {
  ::setenv("VQ_LAB_SERVER", "EX2010", 1);
  ::setenv("VQ_PSHTOOL_FAULT", "status:2@5", 1);  // the fifth request is answered "2"
  // Requests are counted over the tool's whole life, so the numbers noted at the calls below
  // matter: one more request before the second Mount would move the fault to another call.
  CDOEXProcWrapper::CCDOExMWrapper proxy;
  ASSERT_TRUE(proxy.Connect(u"EX2010", u"", u"", false, false, true));  // requests 1 and 2
  CCDOExMDBProc* database = FirstDatabase(proxy);
  ASSERT_NE(nullptr, database);
  ASSERT_TRUE(database->Dismount(30));  // 3
  {
    // A second manager, working in this process on the same lab state, shows what the server holds
    // and not what the proxy remembers. It sends the tool nothing, so the count is not disturbed.
    CCDOExManager local(false, true);
    ASSERT_TRUE(local.Connect(u"EX2010", u"", u"", false, false, false));
    CCDOExMDBProc* same = FirstDatabase(local);
    ASSERT_NE(nullptr, same);
    // Starts at a value that is neither expected nor zero, so a status that was never written
    // cannot pass.
    int32_t state = -1;
    EXPECT_TRUE(same->GetStatus(&state));
    EXPECT_EQ(1, state);  // dismounted
    same->Release();
  }
  EXPECT_TRUE(database->Mount(30));   // 4
  // The tool did answer, so the exchange itself worked; the call fails because of the status word
  // in the reply.
  EXPECT_FALSE(database->Mount(30));  // 5: status word 2
  database->Release();
}

TEST_F(ProxyOperationTest, ImpersonationIsAskedFromVersion14OnOrWithoutAVersion) {
  struct Case {
    const char16_t* version;
    bool sent;
  } cases[] = {{u"Version 8.3 (Build 83.6)", false},
               {u"Version 14.3 (Build 123.4)", true},
               {u"", true},
               {u"Build 15", false},
               {u"Version 99999999999 (Build 1)", true}};
  // The request names the user it was given.
  const std::string kRequest =
      "<?xml version=\"1.0\" standalone=\"no\" ?><CommandRequest CmdIndex=\"12\" UserName=\"backup\" />\n";
  ::setenv("VQ_PSHTOOL_FAULT", "echo", 1);
  ASSERT_EQ(0u, GetPowerShellPipeClient(GetPipeClientHolder()));
  for (const Case& c : cases) {
    CDOEXProcWrapper::CCDOExMWrapper proxy;
    proxy.ServerRecord().value = c.version;
    int before = ServedRequests(folder_.folder());
    std::filesystem::remove(folder_.folder() / "request-texts");
    proxy.GrantImpersonation(u"backup");
    EXPECT_EQ(c.sent ? before + 1 : before, ServedRequests(folder_.folder())) << VqWideToUtf8(c.version);
    std::ifstream in(folder_.folder() / "request-texts");
    std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(c.sent ? kRequest : "", sent) << VqWideToUtf8(c.version);
  }
}

// Names and identities holding a control character never reach the tool:
// no request is served for any of them, and the tool's own check refuses
// such a name in a request that gets there anyway.
TEST_F(ProxyOperationTest, NamesWithControlCharactersAreNeverSent) {
  ::setenv("VQ_LAB_SERVER", "EX2010", 1);
  CDOEXProcWrapper::CCDOExMWrapper proxy;
  ASSERT_TRUE(proxy.Connect(u"EX2010", u"", u"", false, false, true));
  CCDOExMDBProc* database = FirstDatabase(proxy);
  ASSERT_NE(nullptr, database);
  CDOEXProcWrapper::CCDOExSGWrapper* group = new CDOEXProcWrapper::CCDOExSGWrapper(&proxy);
  const std::u16string identity = database->Identity();
  const std::u16string breaks[] = {u"\r", u"\n", u"\t", std::u16string(1, u'\0'), u"\x1b", u"\x7f", u"\x85", u"\u2028"};
  const int served = ServedRequests(folder_.folder());
  for (const std::u16string& brk : breaks) {
    const std::u16string name = u"DB01" + brk + u"X";
    const std::string shown = std::to_string(static_cast<unsigned>(brk[0]));
    {
      CDOEXProcWrapper::CCDOExMWrapper other;
      EXPECT_FALSE(other.Connect(u"EX2010" + brk, u"", u"", false, false, true)) << shown;
      EXPECT_FALSE(other.Connect(u"EX2010", u"admin" + brk, u"", false, false, true)) << shown;
    }
    EXPECT_EQ(nullptr, proxy.CreateMDB(name, nullptr)) << shown;
    EXPECT_EQ(nullptr, proxy.CreatePDB(name)) << shown;
    EXPECT_EQ(nullptr, proxy.CreateStoreGroup(name)) << shown;
    EXPECT_EQ(nullptr, database->CreateMailbox(name, u"Users/newbie")) << shown;
    EXPECT_EQ(nullptr, database->CreateMailbox(u"newbie", name)) << shown;
    proxy.GrantImpersonation(u"backup" + brk);
    group->SetIdentity(u"EX2007\\First Storage Group" + brk);
    EXPECT_FALSE(group->ConnectSG()) << shown;
    EXPECT_EQ(nullptr, group->CreateMDB(u"DB3", nullptr)) << shown;
    database->SetIdentity(identity + brk);
    EXPECT_FALSE(database->Mount(0)) << shown;
    EXPECT_FALSE(database->Dismount(0)) << shown;
    database->SetIdentity(identity);
    EXPECT_EQ(served, ServedRequests(folder_.folder())) << shown;
  }
  group->Release();

  // A request that does reach the tool with a line break in its name.
  const char request[] = "<CommandRequest CmdIndex=\"7\" PdbName=\"DB01&#x0A;X\"/>";
  ReplyBlock* reply = nullptr;
  ExecutePipeCommand(request, sizeof(request) - 1, &reply);
  ReleaseReplyBlock(reply);
  database->Release();
  CCDOExManager local(false, true);
  ASSERT_TRUE(local.Connect(u"EX2010", u"", u"", false, false, false));
  std::vector<CCDOExPDBProc*> publics;
  local.GetPublicDBs(publics);
  for (CCDOExPDBProc* pdb : publics) {
    EXPECT_EQ(std::u16string::npos, pdb->GetRecord()->name.find(u"DB01")) << VqWideToUtf8(pdb->GetRecord()->name);
    pdb->Release();
  }
}

TEST_F(ProxyOperationTest, CreateMailboxWithAShortReplyGivesNoPerson) {
  ::setenv("VQ_LAB_SERVER", "EX2010", 1);
  ::setenv("VQ_PSHTOOL_FAULT", "short@3", 1);
  // The connect uses requests 1 and 2, so the short reply meets the third, which is CreateMailbox.
  CDOEXProcWrapper::CCDOExMWrapper proxy;
  ASSERT_TRUE(proxy.Connect(u"EX2010", u"", u"", false, false, true));
  CCDOExMDBProc* database = FirstDatabase(proxy);
  ASSERT_NE(nullptr, database);
  size_t persons = database->PersonCount();
  EXPECT_EQ(nullptr, database->CreateMailbox(u"cn=New User", u"New User"));
  // A creation whose reply cannot be read must leave no half-filled person in the list.
  EXPECT_EQ(persons, database->PersonCount());
  database->Release();
}

// What the tool creates comes back as the proxy's own object, read from the
// reply, and sits in its owner's list.
TEST_F(ProxyOperationTest, ObjectsCreatedThroughTheToolAreReadFromTheReply) {
  ::setenv("VQ_LAB_SERVER", "EX2010", 1);
  CDOEXProcWrapper::CCDOExMWrapper proxy;
  ASSERT_TRUE(proxy.Connect(u"EX2010", u"", u"", false, false, true));
  std::vector<CCDOExMDBProc*> before;
  proxy.GetMailboxDBs(before);
  // The references are given back at once; from here on only the number of entries is used, not
  // the pointers.
  for (CCDOExMDBProc* database : before) database->Release();

  // The caller gets a reference of its own besides the one in the owner's list, and releases it at
  // the end of the test.
  CCDOExMDBProc* sales = proxy.CreateMDB(u"Sales", nullptr);
  ASSERT_NE(nullptr, sales);
  EXPECT_EQ(u"Sales", sales->Identity());
  // Neither the path nor the domain was passed to CreateMDB, so these values can only have come
  // from the reply.
  EXPECT_NE(std::u16string::npos, sales->edbFilePath.find(u"\\Sales.edb"));
  EXPECT_EQ(u"lab.local", sales->domain);
  std::vector<CCDOExMDBProc*> after;
  proxy.GetMailboxDBs(after);
  EXPECT_EQ(before.size() + 1, after.size());
  for (CCDOExMDBProc* database : after) database->Release();

  CCDOExPDBProc* archive = proxy.CreatePDB(u"Archive");
  ASSERT_NE(nullptr, archive);
  EXPECT_EQ(u"Archive", archive->Identity());

  CCDOExMailboxPerson* person = sales->CreateMailbox(u"newbie", u"Users/newbie");
  ASSERT_NE(nullptr, person);
  // The database is new and had no persons, so the count is exactly one.
  EXPECT_EQ(1u, sales->PersonCount());
  person->Release();
  archive->Release();
  sales->Release();
}

TEST_F(ProxyOperationTest, StorageGroupCreatedThroughTheToolTakesItsNewDatabase) {
  ::setenv("VQ_LAB_SERVER", "EX2007", 1);
  CDOEXProcWrapper::CCDOExMWrapper proxy;
  ASSERT_TRUE(proxy.Connect(u"EX2007", u"", u"", false, false, true));
  CCDOExStoreGroup* group = proxy.CreateStoreGroup(u"Third Group");
  ASSERT_NE(nullptr, group);
  EXPECT_EQ(u"EX2007\\Third Group", group->Identity());
  CCDOExMDBProc* database = group->CreateMDB(u"DB3", nullptr);
  ASSERT_NE(nullptr, database);
  // Names are built from the owners down, server, group, database, so the new group's identity
  // from the reply has to be right before the database's can be.
  EXPECT_EQ(u"EX2007\\Third Group\\DB3", database->Identity());
  std::vector<CCDOExMDBProc*> databases;
  group->GetDatabases(databases);
  ASSERT_EQ(1u, databases.size());
  // The same object, not an equal copy. It now carries one reference from CreateMDB and one from
  // GetDatabases, hence the two releases that follow.
  EXPECT_EQ(database, databases[0]);
  databases[0]->Release();
  database->Release();
  group->Release();
}

}  // namespace
