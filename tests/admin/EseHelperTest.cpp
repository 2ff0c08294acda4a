// The ESE backup client wrapper: the server name (computer name, or the
// cluster's virtual server name when this node owns Exchange), finding and
// loading the backup client by registry value or installation folder, and
// the node test through our own backup client library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "ExchangeBackup/ExchangeAdmin/ESEHelper.h"
#include "Platform/Admin/AdminFaults.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"
#include "tests/admin/ScopedLab.h"

using nlohmann::json;

namespace {

// Every test writes a lab description, makes it current with a ScopedLab and only then builds the
// helper, so the lab must be declared first; scope exit then destroys the helper while its lab
// still stands. The constructor's flag picks the path. With true the backup client is loaded at
// once, IsLocalNode answers from the client's node list and GetServerName gives null. With false
// nothing is loaded until LoadBackupClient is called, and IsLocalNode only tests whether Exchange
// is present.
const char kRegistryKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\DLLPaths";
const char kInstalled[] = "C:\\Program Files\\Microsoft\\Exchange Server\\bin\\esebcli2.dll";

// The local node is fixed as NODE1, so the owner argument alone decides whether this computer
// holds Exchange.
json ClusterOwnedBy(const char* owner, const char* networkName = "EXCLUS") {
  return json{{"localNode", "NODE1"}, {"owner", owner}, {"networkName", networkName}};
}

// Building a string from a null pointer is undefined, so null becomes a visible text and a missing
// name shows up as an ordinary mismatch.
std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : u"(null)"; }

TEST(EseHelperTest, ServerNameIsTheComputerOrTheOwnedVirtualServer) {
  {
    ScopedLab lab(OneServerLab(nullptr, nullptr, "EX2007"));
    ESE::CESEHelper helper(false);
    EXPECT_EQ(Text(helper.GetServerName()), u"EX2007");
    EXPECT_EQ(Text(helper.GetServerName()), u"EX2007");  // asked again: made anew
  }
  {
    ScopedLab lab(OneServerLab(ClusterOwnedBy("NODE1")));
    ESE::CESEHelper helper(false);
    EXPECT_EQ(Text(helper.GetServerName()), u"EXCLUS");
  }
  {
    // Owned by the other node, the virtual name EXCLUS must not be used; the node's own name comes
    // back.
    ScopedLab lab(OneServerLab(ClusterOwnedBy("NODE2")));
    ESE::CESEHelper helper(false);
    EXPECT_EQ(Text(helper.GetServerName()), u"NODE1");
  }
  {
    // A virtual server name longer than a NetBIOS name is cut to 15 characters.
    ScopedLab lab(OneServerLab(ClusterOwnedBy("NODE1", "EXCHANGE-CLUSTER-01")));
    // The name has 19 characters; the first 15 stay and "R-01" is dropped.
    ESE::CESEHelper helper(false);
    EXPECT_EQ(Text(helper.GetServerName()), u"EXCHANGE-CLUSTE");
  }
}

TEST(EseHelperTest, NoServerNameWhenLoadingOrWithoutComputerName) {
  ScopedLab lab(OneServerLab(nullptr, nullptr, "EX2007"));
  ESE::CESEHelper loading(true);
  EXPECT_EQ(loading.GetServerName(), nullptr);
  // The fault starts only after the loading helper was asked, so that helper's null cannot come
  // from a failing computer name.
  CVqAdminFaultScope noName(AdminFault::kComputerName);
  ESE::CESEHelper helper(false);
  EXPECT_EQ(helper.GetServerName(), nullptr);
}

TEST(EseHelperTest, LoadsTheBackupClientNamedByTheRegistry) {
  json host = {{"registry", {{kRegistryKey, {{"esebcli2", kInstalled}}}}},
               {"files", {kInstalled}},
               {"backupNodes", {"EX2007", "EX2007B"}}};
  ScopedLab lab(OneServerLab(nullptr, host, "EX2007"));
  ESE::CESEHelper probe(false);
  EXPECT_TRUE(probe.IsLocalNode());  // without loading: Exchange is present
  // This helper asks the loaded client, whose node list contains EX2007.
  ESE::CESEHelper helper(true);
  EXPECT_TRUE(helper.IsLocalNode());

  // The computer is not among the nodes; the client's node call fails.
  json other = host;
  other["backupNodes"] = {"EX2007B"};
  // Labs nest: each saves the variables of the one before and puts them back in reverse order at
  // the end of the test.
  ScopedLab lab2(OneServerLab(nullptr, other, "EX2007"));
  ESE::CESEHelper notListed(true);
  EXPECT_FALSE(notListed.IsLocalNode());
  // The computer is listed again, so a false answer can come only from the failing result set
  // next.
  other["backupNodes"] = {"EX2007"};
  other["backupNodesResult"] = "0x80070005";
  ScopedLab lab3(OneServerLab(nullptr, other, "EX2007"));
  ESE::CESEHelper failing(true);
  EXPECT_FALSE(failing.IsLocalNode());
}

// Whether our backup client library is loaded in this process now.
bool BackupClientLoaded() {
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, so asking never loads
  // it.
  void* handle = ::dlopen((LibraryLoader::ModuleFolder() + "/esebcli2.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // A successful dlopen adds a reference even with RTLD_NOLOAD; without this close the probe
  // itself would keep the library loaded.
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

TEST(EseHelperTest, TheLibraryIsGivenBackHoweverItWasLoaded) {
  json host = {{"registry", {{kRegistryKey, {{"esebcli2", kInstalled}}}}}, {"files", {kInstalled}}};
  ScopedLab lab(OneServerLab(nullptr, host, "EX2007"));
  ASSERT_FALSE(BackupClientLoaded());
  {
    ESE::CESEHelper helper(true);
    EXPECT_TRUE(helper.LoadBackupClient());  // a second load replaces the first
    EXPECT_TRUE(BackupClientLoaded());
  }
  // Loaded libraries are reference counted, so a first handle lost when the second load replaced
  // it would show here.
  EXPECT_FALSE(BackupClientLoaded());
  {
    // Built without loading, the helper must still release what a later LoadBackupClient call
    // took.
    ESE::CESEHelper restoreSide(false);
    EXPECT_TRUE(restoreSide.LoadBackupClient());
    EXPECT_TRUE(BackupClientLoaded());
  }
  EXPECT_FALSE(BackupClientLoaded());
}

TEST(EseHelperTest, FindsTheBackupClientBesideTheInstallationFolder) {
  struct Case {
    const char* what;
    json environment;
    bool loads;
  };
  const Case cases[] = {
      {"ExchangeInstallPath ending in a backslash",
       {{"ExchangeInstallPath", "C:\\Program Files\\Microsoft\\Exchange Server\\bin\\"}},
       true},
      {"EXCHICONS when ExchangeInstallPath is empty",
       {{"ExchangeInstallPath", ""}, {"EXCHICONS", "C:\\Program Files\\Microsoft\\Exchange Server\\bin\\res"}},
       true},
      {"a folder with forward slashes",
       {{"ExchangeInstallPath", "C:/Program Files/Microsoft/Exchange Server/bin/"}},
       true},
      {"another folder", {{"ExchangeInstallPath", "D:\\Exchange\\"}}, false},
      {"a value without any separator", {{"ExchangeInstallPath", "ExchangeServer"}}, false},
      {"neither variable", json::object(), false},
  };
  for (const Case& c : cases) {
    json host = {{"files", {kInstalled}}, {"environment", c.environment}};
    ScopedLab lab(OneServerLab(nullptr, host, "EX2007"));
    ESE::CESEHelper helper(false);
    EXPECT_EQ(helper.LoadBackupClient(), c.loads) << c.what;
    ESE::CESEHelper loaded(true);
    EXPECT_EQ(loaded.IsLocalNode(), c.loads) << c.what;
  }
}

// The two variables follow different rules: an empty ExchangeInstallPath is the same as none,
// while EXCHICONS counts even when empty.
TEST(EseHelperTest, ExchangePresenceWithoutLoading) {
  {
    ScopedLab lab(OneServerLab(nullptr, nullptr, "EX2007"));
    EXPECT_FALSE(ESE::CESEHelper(false).IsLocalNode());
  }
  {
    ScopedLab lab(OneServerLab(nullptr, json{{"environment", {{"ExchangeInstallPath", ""}}}}, "EX2007"));
    EXPECT_FALSE(ESE::CESEHelper(false).IsLocalNode());  // set but empty does not count
  }
  {
    ScopedLab lab(OneServerLab(nullptr, json{{"environment", {{"EXCHICONS", ""}}}}, "EX2007"));
    EXPECT_TRUE(ESE::CESEHelper(false).IsLocalNode());  // EXCHICONS set at all counts
  }
}

TEST(EseHelperTest, LocalHostByAddress) {
  json host = {{"addresses", {"10.1.2.3"}}};
  json labJson = OneServerLab(nullptr, host, "EX2007");
  // A second known server with its own address makes the EX2010 check a comparison of two hosts,
  // not a failed name lookup.
  labJson["servers"].push_back(json::parse(R"json({"name": "EX2010", "version": "Version 14.3 (Build 123.4)",
                                                  "host": {"addresses": ["10.1.2.4"]}})json"));
  ScopedLab lab(labJson);
  ESE::CESEHelper helper(false);
  EXPECT_TRUE(helper.IsLocalHost(u"EX2007"));
  EXPECT_TRUE(helper.IsLocalHost(u"ex2007.lab.local"));
  EXPECT_TRUE(helper.IsLocalHost(u"10.1.2.3"));
  EXPECT_FALSE(helper.IsLocalHost(u"EX2010"));
  // Loopback is not among the host's listed addresses, so it is not taken as local.
  EXPECT_FALSE(helper.IsLocalHost(u"127.0.0.1"));
  EXPECT_FALSE(helper.IsLocalHost(nullptr));
}

}  // namespace
