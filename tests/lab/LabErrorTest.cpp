// A bad lab gets an error naming the file and the field at fault; nothing
// crashes. Each case spoils one thing of a small valid lab.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "Platform/Lab/Lab.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;
using nlohmann::json;

namespace {

// A message that loads as it stands, with CRLF line ends and the blank line before the body, so an
// error in a case comes from what that case spoils.
const char* kMessage =
    "From: A <a@t.local>\r\nTo: B <b@t.local>\r\nSubject: Hello\r\nDate: Mon, 2 Mar 2009 09:14:55 +0000\r\n\r\nHi\r\n";

// Parsed anew on each call, so a case can change its copy without touching the next one. The alias
// a has to match the folder mail/a that the tests write, and the cases rely on databases[0] being
// the one with the mailbox.
json ValidLab() {
  return json::parse(R"json({
    "organisation": {"name": "Org", "domain": "t.local"},
    "servers": [{
      "name": "EX1", "version": "Version 14.3 (Build 123.4)",
      "databases": [
        {"kind": "mailbox", "name": "DB1", "mailboxes": [{"alias": "a", "displayName": "A"}]},
        {"kind": "public", "name": "PF1"}
      ]
    }]
  })json");
}

struct BadLab {
  const char* what;
  std::function<void(json&)> changeJson;                       // spoils lab.json
  std::function<void(const vqtest::TestFolder&)> changeFiles;  // spoils the mail
  const char* file;
  const char* field;
  const char* message;  // a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadLab. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadLab& bad, std::ostream* out) { *out << bad.what; }

class LabErrorTest : public ::testing::TestWithParam<BadLab> {};

// The JSON is changed before it is written and the files after, so changeFiles may overwrite
// lab.json or remove mail already in place. File and field must match exactly, the message only in
// part, so its wording may change around that part.
TEST_P(LabErrorTest, NamesFileAndField) {
  const BadLab& bad = GetParam();
  vqtest::TestFolder folder;
  json lab = ValidLab();
  if (bad.changeJson) bad.changeJson(lab);
  folder.Write("lab.json", lab.dump(2));
  folder.Write("mail/a/Inbox/1.eml", kMessage);
  if (bad.changeFiles) bad.changeFiles(folder);

  std::unique_ptr<Lab> loaded;
  Lab::Options options;
  options.statePath = folder.path() + "/state";
  const LabStatus status = Lab::Load(folder.path(), options, &loaded);
  ASSERT_FALSE(status.ok()) << bad.what;
  // A failed load must hand out no half-built lab.
  EXPECT_EQ(loaded, nullptr);
  EXPECT_EQ(status.file(), bad.file) << status.ToString();
  EXPECT_EQ(status.field(), bad.field) << status.ToString();
  EXPECT_NE(status.message().find(bad.message), std::string::npos) << status.ToString();
}

auto Files(std::function<void(const vqtest::TestFolder&)> change) { return change; }

INSTANTIATE_TEST_SUITE_P(
    BadLabs, LabErrorTest,
    ::testing::Values(
        BadLab{"malformed JSON", nullptr,
               Files([](const vqtest::TestFolder& f) { f.Write("lab.json", "{\"organisation\": {\"name\": "); }),
               "lab.json", "", "malformed JSON"},
        BadLab{"a database without a name", [](json& j) { j["servers"][0]["databases"][0].erase("name"); }, nullptr,
               "lab.json", "servers[0].databases[0].name", "missing"},
        BadLab{"a misspelt field", [](json& j) { j["servers"][0]["verison"] = "x"; }, nullptr, "lab.json",
               "servers[0].verison", "unknown field"},
        BadLab{"a version text without the word Version", [](json& j) { j["servers"][0]["version"] = "14.3"; }, nullptr,
               "lab.json", "servers[0].version", "not a version text"},
        BadLab{"storage groups on Exchange 2010",
               [](json& j) {
                 j["servers"][0]["storageGroups"] = json::array();
                 j["servers"][0].erase("databases");
               },
               nullptr, "lab.json", "servers[0].storageGroups", "no storage groups"},
        BadLab{"a public database that does not exist",
               [](json& j) { j["servers"][0]["databases"][0]["publicFolderDatabase"] = "PF9"; }, nullptr, "lab.json",
               "servers[0].databases[0].publicFolderDatabase", "no public database named PF9"},
        BadLab{"two mailboxes with one alias",
               [](json& j) {
                 j["servers"][0]["databases"][0]["mailboxes"].push_back({{"alias", "A"}, {"displayName", "B"}});
               },
               nullptr, "lab.json", "servers[0].databases[0].mailboxes[1].alias", "second mailbox"},
        BadLab{"a passive copy on the active server",
               [](json& j) {
                 j["servers"][0]["databases"][0]["passiveCopies"] = {{{"server", "ex1"}}};
               },
               nullptr, "lab.json", "servers[0].databases[0].passiveCopies[0].server", "active server"},
        BadLab{"a poll count beyond 32 bits",
               [](json& j) {
                 j["servers"][0]["version"] = "Version 8.3 (Build 83.6)";
                 j["servers"][0]["storageGroups"] = {{{"name", "SG1"}}};
                 j["servers"][0].erase("databases");
                 j["servers"][0]["cluster"] = {
                     {"localNode", "N1"},
                     {"databaseInstances", {{{"storageGroup", "SG1"}, {"onlineAtPoll", 4294967297ll}}}}};
               },
               nullptr, "lab.json", "servers[0].cluster.databaseInstances[0].onlineAtPoll", "not a 32-bit integer"},
        BadLab{"a result code beyond 32 bits",
               [](json& j) {
                 j["servers"][0]["host"] = {{"backupNodesResult", 4294967296ll}};
               },
               nullptr, "lab.json", "servers[0].host.backupNodesResult", "not a 32-bit code"},
        BadLab{"an unknown local server", [](json& j) { j["localServer"] = "EX9"; }, nullptr, "lab.json", "localServer",
               "no server named EX9"},
        BadLab{"a computer name longer than NetBIOS allows",
               [](json& j) {
                 j["servers"][0]["host"] = {{"computerName", "A-VERY-LONG-COMPUTER-NAME"}};
               },
               nullptr, "lab.json", "servers[0].host.computerName", "15 characters"},
        BadLab{"a cluster instance of a storage group that does not exist",
               [](json& j) {
                 j["servers"][0] = json::parse(R"json({"name": "EX7", "version": "Version 8.3 (Build 83.6)",
                   "storageGroups": [{"name": "SG1", "databases": [
                     {"kind": "mailbox", "name": "DB1", "mailboxes": [{"alias": "a", "displayName": "A"}]}]}],
                   "cluster": {"localNode": "N1", "databaseInstances": [{"storageGroup": "SG2"}]}})json");
               },
               nullptr, "lab.json", "servers[0].cluster.databaseInstances[0].storageGroup", "no storage group"},
        BadLab{"a missing mailbox folder", nullptr,
               Files([](const vqtest::TestFolder& f) { std::filesystem::remove_all(f.path() + "/mail/a"); }), "mail/a",
               "", "mailbox folder missing"},
        BadLab{"a mail folder no mailbox owns", nullptr,
               Files([](const vqtest::TestFolder& f) { f.Write("mail/zed/Inbox/1.eml", kMessage); }), "mail/zed", "",
               "no mailbox of lab.json has the alias zed"},
        BadLab{"a stray file among the mail", nullptr,
               Files([](const vqtest::TestFolder& f) { f.Write("mail/a/Inbox/notes.txt", "x"); }),
               "mail/a/Inbox/notes.txt", "", "neither a folder"},
        BadLab{"a folder that links back to its mailbox folder", nullptr, Files([](const vqtest::TestFolder& f) {
                 std::filesystem::create_directory_symlink("..", f.path() + "/mail/a/Inbox/loop");
               }),
               "mail/a/Inbox/loop", "", "a link back to one of its own parent folders"},
        BadLab{"a malformed folder.json", nullptr, Files([](const vqtest::TestFolder& f) {
                 f.Write("mail/a/Inbox/folder.json", "{\"containerClass\": }");
               }),
               "mail/a/Inbox/folder.json", "", "malformed JSON"},
        BadLab{"a folder.json with a number for a text", nullptr, Files([](const vqtest::TestFolder& f) {
                 f.Write("mail/a/Inbox/folder.json", "{\"containerClass\": 7}");
               }),
               "mail/a/Inbox/folder.json", "containerClass", "not a text"},
        BadLab{"two folders that folder.json gives one name", nullptr, Files([](const vqtest::TestFolder& f) {
                 f.Write("mail/a/Other/folder.json", "{\"displayName\": \"inbox\"}");
               }),
               "mail/a/Other", "", "two folders named inbox"}),
    [](const ::testing::TestParamInfo<BadLab>& tested) { return "Case" + std::to_string(tested.index); });

TEST(LabLoadTest, MissingLabFolderNamesLabJson) {
  std::unique_ptr<Lab> lab;
  const LabStatus status = Lab::Load("/nonexistent/lab/folder", &lab);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.file(), "lab.json");
  EXPECT_NE(status.ToString().find("lab.json"), std::string::npos);
}

TEST(LabLoadTest, InvalidMailboxNeedsNoFolderAndDefaultsApply) {
  vqtest::TestFolder folder;
  json lab = ValidLab();
  lab["servers"][0]["databases"][0]["mailboxes"].push_back(
      {{"alias", "old"}, {"displayName", "Old"}, {"valid", false}});
  folder.Write("lab.json", lab.dump());
  folder.Write("mail/a/Inbox/1.eml", kMessage);
  std::unique_ptr<Lab> loaded;
  Lab::Options options;
  options.statePath = folder.path() + "/state";
  const LabStatus status = Lab::Load(folder.path(), options, &loaded);
  ASSERT_TRUE(status.ok()) << status.ToString();
  const Server& server = loaded->localServer();
  EXPECT_EQ(server.host.computerName, u"EX1");
  EXPECT_EQ(server.host.backupNodes, std::vector<std::u16string>{u"EX1"});
  EXPECT_TRUE(server.host.runner.ready);
  EXPECT_EQ(server.host.cluster, nullptr);
  EXPECT_EQ(server.databases[0]->edbFilePath,
            u"C:\\Program Files\\Microsoft\\Exchange Server\\V14\\Mailbox\\DB1\\DB1.edb");
  EXPECT_EQ(server.databases[1]->logFilePrefix, u"E01");
  EXPECT_EQ(loaded->FindMailbox(u"old")->root, nullptr);
}

}  // namespace
