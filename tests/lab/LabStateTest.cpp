// What the Exchange side changes is kept in the state folder: a second load
// and another process's lab see it; the lab's own files stay as written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include <string>

#include "Platform/Lab/Lab.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;

namespace {

// The tests write one small lab to disk and load it as often as they need, each load giving a Lab
// with its own model over the same state folder. A change is made through one Lab and looked for
// through another, either after RefreshState or in a new load. Databases, groups and resources
// belong to the Lab they were taken from, so each Lab is asked about its own objects. The last
// test works on LabState directly, with named JSON documents and plain files.
const char* kLab = R"json({
  "organisation": {"name": "Org", "domain": "t.local"},
  "servers": [{
    "name": "EX7", "version": "Version 8.3 (Build 83.6)",
    "storageGroups": [{"name": "SG1", "databases": [{"kind": "mailbox", "name": "DB1"}]}],
    "cluster": {"localNode": "NODE1", "databaseInstances": [{"storageGroup": "SG1", "state": "offline"}]}
  }]
})json";

// The test framework builds a new fixture for each test, so every test starts with a new folder, a
// newly written lab.json and no state from another test.
class LabStateTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.Write("lab/lab.json", kLab); }

  // Every call gives a separate Lab on the same state path. The check is an EXPECT because an
  // ASSERT can't be used in a function that returns a value, so callers test the pointer
  // themselves where a failed load matters.
  std::unique_ptr<Lab> Load() {
    std::unique_ptr<Lab> lab;
    Lab::Options options;
    options.statePath = folder_.path() + "/state";
    const LabStatus status = Lab::Load(folder_.path() + "/lab", options, &lab);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return lab;
  }

  vqtest::TestFolder folder_;
};

TEST_F(LabStateTest, ChangesReachALaterLoadAndAnotherLab) {
  std::unique_ptr<Lab> first = Load();
  // Loaded before anything changes, so that it holds the old state and the refresh further down
  // has something to bring in.
  std::unique_ptr<Lab> second = Load();
  ASSERT_TRUE(first && second);
  const Database& db = *first->localServer().storageGroups[0]->databases[0];
  EXPECT_TRUE(first->IsMounted(db));
  ASSERT_TRUE(first->SetMounted(db, false).ok());
  ASSERT_TRUE(first->SetAllowFileRestore(db, true).ok());
  EXPECT_FALSE(first->IsMounted(db));

  const ClusterResource& resource = first->localHost().cluster->resources[0];
  // The starting value comes from the "offline" given for SG1 in the lab's cluster section.
  EXPECT_EQ(first->ResourceState(resource), kResourceOffline);
  ASSERT_TRUE(first->SetResourceState(resource, kResourceOnline).ok());

  // The other lab sees the changes once it refreshes; a new load at once.
  const Database& other = *second->localServer().storageGroups[0]->databases[0];
  // Until it refreshes, a Lab answers from what it read at load time, even though the state folder
  // has already changed.
  EXPECT_TRUE(second->IsMounted(other));
  ASSERT_TRUE(second->RefreshState().ok());
  EXPECT_FALSE(second->IsMounted(other));
  EXPECT_TRUE(second->AllowsFileRestore(other));
  EXPECT_EQ(second->ResourceState(second->localHost().cluster->resources[0]), kResourceOnline);

  std::unique_ptr<Lab> third = Load();
  EXPECT_FALSE(third->IsMounted(*third->localServer().storageGroups[0]->databases[0]));

  // Clearing the state gives the lab as written.
  ASSERT_TRUE(third->state().Clear().ok());
  // The check uses a new load, so it shows what is left on disk and not what the third lab holds
  // in memory.
  std::unique_ptr<Lab> fourth = Load();
  EXPECT_TRUE(fourth->IsMounted(*fourth->localServer().storageGroups[0]->databases[0]));
}

TEST_F(LabStateTest, CreatedObjectsJoinTheModelAndLaterLoads) {
  std::unique_ptr<Lab> first = Load();
  std::unique_ptr<Lab> second = Load();
  ASSERT_TRUE(first && second);
  const Server& server = first->localServer();
  const StorageGroup* group = nullptr;
  // A definition is a JSON object with the same keys as lab.json uses; the new object comes back
  // through the last argument.
  ASSERT_TRUE(first->CreateStorageGroup(server, {{"name", "SG2"}}, &group).ok());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->identity, u"EX7\\SG2");
  // The definition names no prefix, so the lab assigned one: E01 for the second group on this
  // server.
  EXPECT_EQ(group->logFilePrefix, u"E01");
  const Database* database = nullptr;
  ASSERT_TRUE(first->CreateDatabase(server, group, {{"kind", "mailbox"}, {"name", "DB2"}}, &database).ok());
  EXPECT_EQ(database->identity, u"EX7\\SG2\\DB2");
  EXPECT_EQ(database->storageGroup, group);
  const Mailbox* mailbox = nullptr;
  ASSERT_TRUE(first->CreateMailbox(*database, {{"alias", "newbie"}, {"displayName", "New Bie"}}, &mailbox).ok());
  ASSERT_NE(mailbox->root, nullptr);
  // A new mailbox gets a root folder, which FindFolder can find by its entry id, but no folders
  // below it.
  EXPECT_TRUE(mailbox->root->children.empty());
  EXPECT_EQ(first->FindFolder(mailbox->root->entryId), mailbox->root.get());
  // Creating a mailbox also appends an entry to the first address book, under the display name.
  EXPECT_EQ(first->organisation().addressBook[0].entries.back().displayName, u"New Bie");

  // Refused: a name that exists, a storage group on a server without them,
  // a definition with a bad field; nothing of them reaches the state folder.
  const StorageGroup* refused = group;
  // "sg2" differs from "SG2" only in case and still counts as the same name. The output pointer
  // starts out set, so finding it null shows that a refused call clears it.
  LabStatus status = first->CreateStorageGroup(server, {{"name", "sg2"}}, &refused);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(refused, nullptr);
  EXPECT_NE(status.message().find("second storage group"), std::string::npos);
  // No group is passed although EX7 keeps its databases in storage groups, so there is no place
  // for the database to go.
  status = first->CreateDatabase(server, nullptr, {{"kind", "mailbox"}, {"name", "DB3"}}, &database);
  EXPECT_NE(status.message().find("needs a storage group"), std::string::npos);
  // The key is misspelt on purpose: an unknown field is an error and is not skipped.
  status = first->CreateDatabase(server, group, {{"kind", "mailbox"}, {"nmae", "DB3"}}, &database);
  EXPECT_FALSE(status.ok());
  // The status names the state document the definition would go into, and the field path below
  // leads to the wrong key, with "new" in place of an index.
  EXPECT_EQ(status.file(), folder_.path() + "/state/created.json");
  EXPECT_EQ(status.field(), "objects[new].definition.nmae");
  // The group still holds DB2 alone, so the refused definitions left nothing in the model either.
  EXPECT_EQ(first->localServer().storageGroups[1]->databases.size(), 1u);

  // The other lab and a new load see the three objects, once.
  ASSERT_TRUE(second->RefreshState().ok());
  // The second refresh reads the same created objects again; they must be recognised and not added
  // twice, which the counts below check.
  ASSERT_TRUE(second->RefreshState().ok());
  ASSERT_EQ(second->localServer().storageGroups.size(), 2u);
  EXPECT_EQ(second->localServer().storageGroups[1]->databases.size(), 1u);
  EXPECT_NE(second->FindMailbox(u"newbie"), nullptr);
  std::unique_ptr<Lab> third = Load();
  ASSERT_EQ(third->localServer().storageGroups.size(), 2u);
  EXPECT_EQ(third->FindMailbox(u"newbie")->database->name, u"DB2");
  // lab.json defines no mailbox, so the only one is the one created above.
  EXPECT_EQ(third->Mailboxes().size(), 1u);
}

TEST_F(LabStateTest, DocumentsAndFiles) {
  LabState state(folder_.path() + "/state");
  nlohmann::json document;
  ASSERT_TRUE(state.Read("profiles", &document).ok());
  EXPECT_TRUE(document.is_object() && document.empty());
  ASSERT_TRUE(state.Update("profiles", [](nlohmann::json& d) { d["QuenfieldProfile"]["server"] = "EX7"; }).ok());
  ASSERT_TRUE(state.Update("profiles", [](nlohmann::json& d) { d["count"] = 2; }).ok());
  ASSERT_TRUE(state.Read("profiles", &document).ok());
  EXPECT_EQ(document["QuenfieldProfile"]["server"], "EX7");
  EXPECT_EQ(document["count"], 2);

  ASSERT_TRUE(state.WriteFile("restored/a/Inbox/1.msg", std::string("\xD0\xCF\x11\xE0", 4)).ok());
  std::string bytes;
  ASSERT_TRUE(state.ReadFile("restored/a/Inbox/1.msg", &bytes).ok());
  EXPECT_EQ(bytes.size(), 4u);
  std::vector<std::string> names;
  ASSERT_TRUE(state.ListFiles("restored/a/Inbox", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"1.msg"});
  ASSERT_TRUE(state.RemoveFile("restored/a/Inbox/1.msg").ok());
  ASSERT_TRUE(state.ListFiles("restored/a/Inbox", &names).ok());
  EXPECT_TRUE(names.empty());

  // A file written in pieces holds them all, in order, and replaces the one before.
  ASSERT_TRUE(state.WriteFile("index.bin", std::string(100, 'x')).ok());
  ASSERT_TRUE(state
                  .WriteFileInPieces("index.bin",
                                     [](const LabState::PieceSink& sink) {
                                       sink("ab");
                                       sink(std::string_view("\0c", 2));
                                       sink("");
                                       sink(std::string(70000, 'd'));
                                     })
                  .ok());
  ASSERT_TRUE(state.ReadFile("index.bin", &bytes).ok());
  EXPECT_EQ(bytes, std::string("ab\0c", 4) + std::string(70000, 'd'));
  EXPECT_FALSE(state.WriteFileInPieces("../escape", [](const LabState::PieceSink& sink) { sink("x"); }).ok());

  // Paths that would leave the state folder are refused.
  EXPECT_FALSE(state.WriteFile("../escape", "x").ok());
  EXPECT_FALSE(state.WriteFile("/etc/escape", "x").ok());
  EXPECT_FALSE(state.WriteFile("a/../../escape", "x").ok());
  EXPECT_FALSE(state.Update("../escape", [](nlohmann::json&) {}).ok());

  // A damaged document is reported, not taken as empty.
  ASSERT_TRUE(state.WriteFile("broken.json", "{").ok());
  const LabStatus status = state.Read("broken", &document);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("malformed JSON"), std::string::npos);
}

// A document read again is parsed once while its file stays, and a change
// by another process is seen even when it keeps the size and the time.
TEST_F(LabStateTest, ADocumentReadAgainShowsEveryChange) {
  const std::string folder = folder_.path() + "/state";
  LabState reader(folder), writer(folder);
  const std::string file = folder + "/profiles.json";
  ASSERT_TRUE(writer.Update("profiles", [](nlohmann::json& d) { d["server"] = "EX1"; }).ok());
  const auto old = std::filesystem::last_write_time(file) - std::chrono::seconds(30);
  std::filesystem::last_write_time(file, old);
  nlohmann::json document;
  std::string written = "EX1";
  for (const char* server : {"EX1", "EX1", "EX2", "EX3"}) {
    if (written != server) {
      ASSERT_TRUE(writer.Update("profiles", [&](nlohmann::json& d) { d["server"] = server; }).ok());
      std::filesystem::last_write_time(file, old);
      written = server;
    }
    ASSERT_TRUE(reader.Read("profiles", &document).ok());
    EXPECT_EQ(document["server"], server);
  }
  std::filesystem::remove(file);
  ASSERT_TRUE(reader.Read("profiles", &document).ok());
  EXPECT_TRUE(document.empty());
}

// Changes to the state documents made outside the lab, each seen at the
// lab's next refresh and not before; a refresh that fails is tried again.
TEST_F(LabStateTest, ARefreshSeesEveryChangeMadeOutsideTheLab) {
  std::unique_ptr<Lab> lab = Load();
  ASSERT_TRUE(lab);
  const std::string folder = folder_.path() + "/state";
  const Database& db = *lab->localServer().storageGroups[0]->databases[0];
  auto mountedText = [&](const char* mounted) {
    std::string guid;
    for (char16_t c : db.guid.ToString()) guid.push_back(static_cast<char>(c));
    return std::string(R"({"databases": {")") + guid + R"(": {"mounted": )" + mounted + "}}}";
  };
  auto writeInPlace = [&](const std::string& text) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/exchange.json", std::ios::binary | std::ios::trunc) << text;
  };
  ASSERT_TRUE(lab->RefreshState().ok());
  EXPECT_TRUE(lab->IsMounted(db));
  std::unique_ptr<std::ofstream> held;
  struct Step {
    const char* what;
    std::function<void()> change;
    bool refreshes;
    bool mounted;
  } steps[] = {
      {"written in place", [&] { writeInPlace(mountedText("false")); }, true, false},
      {"nothing changed", [] {}, true, false},
      {"replaced by another lab", [&] { ASSERT_TRUE(Load()->SetMounted(db, true).ok()); }, true, true},
      {"malformed", [&] { writeInPlace("{"); }, false, true},
      {"still malformed", [] {}, false, true},
      {"mended", [&] { writeInPlace(mountedText("false")); }, true, false},
      // A file held open in the folder holds back the folder's own notice
      // of its removal.
      {"the folder removed",
       [&] {
         held = std::make_unique<std::ofstream>(folder + "/held");
         std::filesystem::remove_all(folder);
       },
       true, false},
      {"the folder made again", [&] { writeInPlace(mountedText("true")); }, true, true},
      {"written in place again", [&] { writeInPlace(mountedText("false")); }, true, false},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(lab->RefreshState().ok(), step.refreshes) << step.what;
    EXPECT_EQ(lab->IsMounted(db), step.mounted) << step.what;
  }
}

// A document read again and again, changed at once and in every way by
// another writer: each read shows the document as its file holds it then,
// a missing one too.
TEST_F(LabStateTest, ARecentOrMissingDocumentReadAgainShowsEveryChange) {
  const std::string folder = folder_.path() + "/state";
  std::filesystem::create_directories(folder);
  LabState reader(folder), writer(folder);
  const std::string file = folder + "/profiles.json";
  auto inPlace = [&](const std::string& text) {
    const auto time =
        std::filesystem::exists(file) ? std::filesystem::last_write_time(file) : std::filesystem::file_time_type();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    if (time != std::filesystem::file_time_type()) std::filesystem::last_write_time(file, time);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* server;  // null: the document is empty
  } steps[] = {
      {"missing", [] {}, nullptr},
      {"still missing", [] {}, nullptr},
      {"made", [&] { ASSERT_TRUE(writer.Update("profiles", [](nlohmann::json& d) { d["server"] = "EX1"; }).ok()); },
       "EX1"},
      {"replaced at once",
       [&] { ASSERT_TRUE(writer.Update("profiles", [](nlohmann::json& d) { d["server"] = "EX2"; }).ok()); }, "EX2"},
      {"unchanged", [] {}, "EX2"},
      {"written in place, same size and time", [&] { inPlace(R"({"server": "EX3"})"); }, "EX3"},
      {"removed", [&] { std::filesystem::remove(file); }, nullptr},
      {"written in place again", [&] { inPlace(R"({"server": "EX4"})"); }, "EX4"},
  };
  for (const Step& step : steps) {
    step.change();
    for (int again = 0; again < 2; ++again) {
      nlohmann::json document;
      ASSERT_TRUE(reader.Read("profiles", &document).ok()) << step.what;
      if (step.server) {
        EXPECT_EQ(document.value("server", ""), step.server) << step.what;
      } else {
        EXPECT_TRUE(document.is_object() && document.empty()) << step.what;
      }
    }
  }
}

}  // namespace
