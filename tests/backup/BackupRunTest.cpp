// Whole backups of the bundled lab through vqhost, checked from outside with
// vqimage: the node tree against the lab, the messages' content, the check
// of every block, incremental and differential backups after changes, the
// cancel at each loop level and a selection of one folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabModel.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestVolumes.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::lab;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A copy of the bundled lab in a test folder, with its own state folder.
class LabCopy {
 public:
  LabCopy() : folder_("vqbackup") {
    vqtest::CopyBundledLab(lab());
    fs::create_directories(images());
  }
  std::string lab() const { return folder_ / "lab"; }
  std::string images() const { return folder_ / "images"; }
  std::string path(const std::string& relative) const { return folder_ / relative; }

  std::string Env(const std::string& server) const {
    return "VQ_LAB=" + Quote(lab()) + " VQ_LAB_STATE=" + Quote(lab() + ".state") + " VQ_LAB_SERVER=" + server +
           " VQ_SERVICES=MSExchangeIS:running:auto";
  }
  ProgramRun Backup(const std::string& server, const std::string& args, const std::string& env = "") const {
    return BackupTo(images() + "/", server, args, env);
  }
  ProgramRun BackupTo(const std::string& image, const std::string& server, const std::string& args,
                      const std::string& env = "") const {
    return RunProgram(Env(server) + " " + env + " ./vqhost --task-name Lab --image " + Quote(image) + " " + args +
                      " 2>&1 < /dev/null");
  }
  // The newest image file of the folder.
  std::string LastVolume() const {
    fs::path last;
    for (const auto& entry : fs::recursive_directory_iterator(images()))
      if (entry.is_regular_file() && (last.empty() || entry.last_write_time() >= fs::last_write_time(last)))
        last = entry.path();
    return last.string();
  }
  // The volume files whose last 128 bytes equal their header: those that
  // end a backup.
  size_t FinishedVolumeCount() const {
    size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(images())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() >= 256 && bytes.compare(0, 128, bytes, bytes.size() - 128, 128) == 0) ++n;
    }
    return n;
  }
  size_t VolumeCount() const {
    size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(images())) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

 private:
  vqtest::TestFolder folder_;
};

struct ListedNode {
  int depth = 0;
  std::string kind;
  std::string name;
  std::map<uint32_t, uint64_t> streams;
};

// The lines of "vqimage list": two spaces per depth, the kind, the quoted
// name, then stream=length pairs.
std::vector<ListedNode> ParseList(const std::string& output) {
  std::vector<ListedNode> nodes;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const size_t q1 = line.find('"');
    const size_t q2 = line.rfind('"');
    if (q1 == std::string::npos || q2 == q1) continue;
    ListedNode node;
    const size_t indent = line.find_first_not_of(' ');
    node.depth = static_cast<int>(indent / 2);
    node.kind = line.substr(indent, q1 - 1 - indent);
    node.name = line.substr(q1 + 1, q2 - q1 - 1);
    size_t at = q2 + 1;
    while (at < line.size()) {
      const size_t eq = line.find('=', at);
      if (eq == std::string::npos) break;
      const size_t next = line.find(' ', eq);
      node.streams[static_cast<uint32_t>(std::stoul(line.substr(at, eq - at)))] =
          std::stoull(line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
      at = next == std::string::npos ? line.size() : next + 1;
    }
    nodes.push_back(node);
  }
  return nodes;
}

// "kind:name/kind:name/..." for every node below the root, and the number of
// message nodes below each folder path.
struct TreeShape {
  std::set<std::string> containers;
  std::map<std::string, size_t> messages;
  std::map<std::string, std::set<std::string>> messageNames;  // of the image only
};

TreeShape ShapeOfList(const std::vector<ListedNode>& nodes) {
  TreeShape shape;
  std::vector<std::string> path;
  for (const ListedNode& n : nodes) {
    if (n.depth == 0) continue;
    path.resize(static_cast<size_t>(n.depth - 1));
    std::string parent;
    for (const std::string& p : path) parent += p + "/";
    if (n.kind == "10") {
      ++shape.messages[parent];
      shape.messageNames[parent].insert(n.name);
      path.push_back("10:" + n.name);
      continue;
    }
    path.push_back(n.kind + ":" + n.name);
    shape.containers.insert(parent + path.back());
  }
  return shape;
}

bool IsBackedUp(const Mailbox& m) {
  return m.root != nullptr && m.valid && !m.disconnected && m.recipientTypeDetails == u"UserMailbox";
}

void AddFolders(const Folder& f, const std::string& parent, TreeShape* shape) {
  const std::string path = parent + "9:" + VqWideToUtf8(f.displayName);
  shape->containers.insert(path);
  if (!f.messages.empty()) shape->messages[path + "/"] = f.messages.size();
  for (const auto& child : f.children) AddFolders(*child, path + "/", shape);
}

// A mailbox database whose active copy runs on this server; recovery
// databases are not backed up.
void AddDatabase(const Database& d, const std::string& parent, TreeShape* shape) {
  if (d.kind != DatabaseKind::kMailbox || d.recovery) return;
  if (!d.activeServer.empty() && d.server != nullptr && d.activeServer != d.server->name) return;
  const std::string path = parent + "3:" + VqWideToUtf8(d.name);
  shape->containers.insert(path);
  for (const auto& m : d.mailboxes) {
    if (!IsBackedUp(*m)) continue;
    const std::string box = path + "/6:" + VqWideToUtf8(m->displayName);
    shape->containers.insert(box);
    for (const auto& top : m->root->children) AddFolders(*top, box + "/", shape);
  }
}

TreeShape ShapeOfLab(const std::string& labPath, const std::string& server) {
  std::unique_ptr<Lab> lab;
  Lab::Load(labPath, &lab);
  TreeShape shape;
  const Server* s = lab ? lab->FindServer(VqUtf8ToWide(server)) : nullptr;
  if (s == nullptr) return shape;
  const std::string root = "1:" + server;
  shape.containers.insert(root);
  for (const auto& g : s->storageGroups) {
    if (g->recovery) continue;
    const std::string group = root + "/2:" + VqWideToUtf8(g->name);
    shape.containers.insert(group);
    for (const auto& d : g->databases) AddDatabase(*d, group + "/", &shape);
  }
  for (const auto& d : s->databases) AddDatabase(*d, root + "/", &shape);
  return shape;
}

ProgramRun Vqimage(const std::string& args) { return RunProgram("./vqimage " + args + " 2>&1 < /dev/null"); }

class FullBackup : public ::testing::TestWithParam<const char*> {};

TEST_P(FullBackup, EveryMailboxFolderAndMessageIsANodeAndTheImageChecks) {
  LogCapture logs;
  LabCopy lab;
  const std::string server = GetParam();
  const ProgramRun run = lab.Backup(server, "--unattended --quiet --check");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string volume = lab.LastVolume();
  const ProgramRun verify = Vqimage("verify " + Quote(volume));
  EXPECT_EQ(verify.status, 0) << verify.output;
  const ProgramRun list = Vqimage("list " + Quote(volume));
  ASSERT_EQ(list.status, 0) << list.output;
  const std::vector<ListedNode> nodes = ParseList(list.output);
  ASSERT_GE(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].kind, "1");  // the server, below the image's root
  EXPECT_EQ(nodes[1].name, server);
  const TreeShape expected = ShapeOfLab(lab.lab(), server);
  const TreeShape actual = ShapeOfList(nodes);
  EXPECT_EQ(actual.containers, expected.containers);
  EXPECT_EQ(actual.messages, expected.messages);
  size_t messages = 0;
  for (const ListedNode& n : nodes) {
    if (n.kind != "10") continue;
    ++messages;
    EXPECT_GT(n.streams.count(1) ? n.streams.at(1) : 0, 0u) << n.name;
    EXPECT_GT(n.streams.count(10) ? n.streams.at(10) : 0, 0u) << n.name;
  }
  const ProgramRun extract = Vqimage("extract " + Quote(volume) + " " + Quote(lab.path("out")));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_NE(extract.output.find(std::to_string(messages) + " messages extracted"), std::string::npos) << extract.output;
}

INSTANTIATE_TEST_SUITE_P(BundledLab, FullBackup, ::testing::Values("EX2003", "EX2007", "EX2010", "EX2016"));

// On a 64-bit Windows the server tree comes through the 64-bit tool process;
// the image is the same tree.
TEST(ToolProcessBackup, GivesTheSameTreeAsTheInProcessManager) {
  LogCapture logs;
  LabCopy lab;
  const ProgramRun run = lab.Backup("EX2007", "--unattended --quiet", "VQ_WINDOWS_64BIT=1");
  ASSERT_EQ(run.status, 0) << run.output;
  const ProgramRun list = Vqimage("list " + Quote(lab.LastVolume()));
  ASSERT_EQ(list.status, 0) << list.output;
  const TreeShape actual = ShapeOfList(ParseList(list.output));
  const TreeShape expected = ShapeOfLab(lab.lab(), "EX2007");
  EXPECT_EQ(actual.containers, expected.containers);
  EXPECT_EQ(actual.messages, expected.messages);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The .msg files below a folder by their path relative to it.
std::map<std::string, std::string> Extracted(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadText(entry.path().string());
  return files;
}

// A change that keeps the message's identity (folder, times, sender,
// recipients, subject): a longer body.
void ChangeBody(const std::string& eml) { WriteText(eml, ReadText(eml) + "\r\nOne more line of the body.\r\n"); }

// A new message in the folder, made from one that is there.
void AddMessage(const std::string& folder, const std::string& from, const std::string& name) {
  std::string text = ReadText(folder + "/" + from);
  const size_t at = text.find("Subject: ");
  if (at != std::string::npos) text.insert(at + 9, "New: ");
  WriteText(folder + "/" + name, text);
}

// Bytes of stream blocks that the volume holds.
uint64_t StoredBytes(const std::string& volume) { return StreamBytesInLastVolume(volume); }

class LabBackups : public ::testing::Test {
 protected:
  LogCapture logs_;
  LabCopy lab_;
  const std::string server_ = "EX2010";
  std::string Inbox() const { return lab_.lab() + "/mail/carol/Inbox"; }
};

TEST_F(LabBackups, IncrementalWritesOnlyTheChangedAndTheNewMessage) {
  ASSERT_EQ(lab_.Backup(server_, "--unattended --quiet").status, 0);
  const std::string full = lab_.LastVolume();
  ASSERT_EQ(Vqimage("extract " + Quote(full) + " " + Quote(lab_.path("full"))).status, 0);
  const std::map<std::string, std::string> before = Extracted(lab_.path("full"));

  const std::vector<std::string> emls = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Inbox()))
      if (e.path().extension() == ".eml") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  ASSERT_GE(emls.size(), 2u);
  ChangeBody(Inbox() + "/" + emls[0]);
  AddMessage(Inbox(), emls[1], "9999.eml");

  const ProgramRun run = lab_.Backup(server_, "--type incremental --unattended --quiet");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string incremental = lab_.LastVolume();
  ASSERT_NE(incremental, full);
  // Only the two messages' blocks went into the new volume: their records
  // and contents, compressed, hold less than their .msg files and a little
  // room for the records.
  ASSERT_EQ(Vqimage("extract " + Quote(incremental) + " " + Quote(lab_.path("incr"))).status, 0);
  const std::map<std::string, std::string> after = Extracted(lab_.path("incr"));
  EXPECT_EQ(after.size(), before.size() + 1);
  std::vector<std::string> differing;
  uint64_t differingBytes = 0;
  for (const auto& [path, bytes] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second != bytes) {
      differing.push_back(path);
      differingBytes += bytes.size();
    }
  }
  EXPECT_EQ(differing.size(), 2u);
  const uint64_t stored = StoredBytes(incremental);
  EXPECT_GT(stored, 0u);
  EXPECT_LE(stored, differingBytes + 4 * 0x1000) << "stored " << stored << " for " << differingBytes;
  // Unchanged messages come back whole from the base.
  for (const auto& [path, bytes] : before) {
    if (std::find(differing.begin(), differing.end(), path) == differing.end()) {
      EXPECT_EQ(after.at(path), bytes) << path;
    }
  }
  EXPECT_EQ(Vqimage("verify " + Quote(incremental)).status, 0);
}

TEST_F(LabBackups, NothingChangedGivesKind39AndItsUserLogLine) {
  ASSERT_EQ(lab_.Backup(server_, "--unattended --quiet").status, 0);
  const size_t volumes = lab_.VolumeCount();
  const ProgramRun run = lab_.Backup(server_, "--type incremental --unattended --quiet");
  EXPECT_EQ(run.status, 39) << run.output;
  EXPECT_EQ(lab_.VolumeCount(), volumes);
  const std::vector<std::string> user = logs_.UserLines();
  ASSERT_FALSE(user.empty());
  EXPECT_NE(user.back().find("No modification, no backup needed."), std::string::npos) << user.back();
}

TEST_F(LabBackups, DifferentialHoldsEverythingSinceTheFull) {
  ASSERT_EQ(lab_.Backup(server_, "--unattended --quiet").status, 0);
  const std::string full = lab_.LastVolume();
  std::vector<std::string> emls;
  for (const auto& e : fs::directory_iterator(Inbox()))
    if (e.path().extension() == ".eml") emls.push_back(e.path().filename().string());
  std::sort(emls.begin(), emls.end());
  ASSERT_GE(emls.size(), 2u);
  ChangeBody(Inbox() + "/" + emls[0]);
  ASSERT_EQ(lab_.Backup(server_, "--type incremental --unattended --quiet").status, 0);
  ChangeBody(Inbox() + "/" + emls[1]);
  ASSERT_EQ(lab_.Backup(server_, "--type incremental --unattended --quiet").status, 0);
  const std::string second = lab_.LastVolume();
  ASSERT_EQ(Vqimage("extract " + Quote(second) + " " + Quote(lab_.path("incr"))).status, 0);

  const ProgramRun run = lab_.Backup(server_, "--type differential --unattended --quiet");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string differential = lab_.LastVolume();
  EXPECT_EQ(Vqimage("verify " + Quote(differential)).status, 0);
  // The differential needs only the full: without the incrementals' volumes
  // it still gives the messages of the chain after the second incremental.
  for (const auto& entry : fs::directory_iterator(lab_.images()))
    if (entry.path() != fs::path(full) && entry.path() != fs::path(differential)) fs::remove(entry.path());
  const ProgramRun extract = Vqimage("extract " + Quote(differential) + " " + Quote(lab_.path("diff")));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(Extracted(lab_.path("diff")), Extracted(lab_.path("incr")));
}

// A cancel at each loop level ends the task with kind 26 and leaves no
// finished image.
TEST_F(LabBackups, CancelAtEachLevelEndsWithKind26) {
  struct Case {
    const char* server;
    const char* step;  // the step text at which vqhost cancels
    bool sent;         // whether the task sends it
  } cases[] = {
      {"EX2010", "Connecting to Exchange Server", true},  // before the image is created
      {"EX2010", "Backuping Mail Store: DB01", true},     // the mailbox loop of DB01
      {"EX2010", "Backuping Mailbox: Carol", true},       // the top-level folder loop
      {"EX2010", "Failed to backup", false},              // never sent: the task completes
      // The lab's mail profile then follows the other server, so its cases
      // come last.
      {"EX2007", "Backuping Storage Group: ", true},        // the group's mailbox loop notices it
      {"EX2007", "Backuping Storage Group: Second", true},  // the last group
  };
  for (const Case& c : cases) {
    const ProgramRun run = lab_.Backup(c.server, std::string("--quiet --cancel-at ") + Quote(c.step));
    EXPECT_EQ(run.output.find(c.step) != std::string::npos, c.sent) << c.step << "\n" << run.output;
    EXPECT_EQ(run.status, c.sent ? 26 : 0) << c.server << " " << c.step << "\n" << run.output;
  }
  // A cancelled task leaves no finished image behind to be taken for a
  // backup.
  EXPECT_EQ(lab_.FinishedVolumeCount(), 1u);
  // Nor any volume it began.
  EXPECT_EQ(lab_.VolumeCount(), 1u);
}

TEST_F(LabBackups, SelectionOfOneFolderBacksUpOnlyItAndItsAncestors) {
  const ProgramRun run = lab_.Backup(server_, "--unattended --quiet --select 'DB01\\Carol Chen\\Inbox'");
  ASSERT_EQ(run.status, 0) << run.output;
  const ProgramRun list = Vqimage("list " + Quote(lab_.LastVolume()));
  ASSERT_EQ(list.status, 0) << list.output;
  const TreeShape actual = ShapeOfList(ParseList(list.output));
  // The folder with everything below it, and its ancestors alone.
  const std::string inbox = "1:EX2010/3:DB01/6:Carol Chen/9:Inbox";
  std::set<std::string> expected{"1:EX2010", "1:EX2010/3:DB01", "1:EX2010/3:DB01/6:Carol Chen"};
  for (const std::string& c : ShapeOfLab(lab_.lab(), server_).containers)
    if (c.rfind(inbox, 0) == 0) expected.insert(c);
  EXPECT_EQ(actual.containers, expected);
  std::map<std::string, size_t> messages;
  for (const auto& [folder, count] : ShapeOfLab(lab_.lab(), server_).messages)
    if (folder.rfind(inbox + "/", 0) == 0) messages[folder] = count;
  EXPECT_EQ(actual.messages, messages);
  EXPECT_FALSE(messages.empty());
  // A path below a top-level folder reaches it, with all of it.
  const ProgramRun below = lab_.Backup(server_, "--unattended --quiet --select 'DB01\\Carol Chen\\Inbox\\Travel'");
  EXPECT_EQ(below.status, 0) << below.output;
}

}  // namespace

namespace {

// A selected path that reaches nothing on the server fails the task, names
// the path, and leaves no image behind, also beside a path that does reach
// something.
TEST_F(LabBackups, ASelectionThatReachesNothingIsRefused) {
  struct Case {
    std::string args;
    std::string named;
  } cases[] = {
      {"--select 'DB01\\Nobody'", "DB01\\Nobody"},
      {"--select DB99", "DB99"},
      {"--select 'DB01/Carol Chen/No Such Folder'", "DB01/Carol Chen/No Such Folder"},
      {"--select 'DB01\\Carol Chen' --select 'DB01\\Nobody'", "DB01\\Nobody"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = lab_.Backup(server_, "--quiet " + c.args);
    EXPECT_EQ(run.status, 255) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find("Nothing on the server matches the selection " + c.named + "."), std::string::npos)
        << run.output;
    const std::vector<std::string> user = logs_.UserLines();
    EXPECT_TRUE(std::any_of(user.begin(), user.end(), [&](const std::string& line) {
      return line.find("\tFailure\t") != std::string::npos && line.find(c.named) != std::string::npos;
    })) << c.args;
  }
  EXPECT_EQ(lab_.VolumeCount(), 0u);
}

// On a server of storage groups a selection names the group first.
TEST_F(LabBackups, SelectionOnAStorageGroupServer) {
  const ProgramRun run =
      lab_.Backup("EX2007", "--unattended --quiet --select 'First Storage Group\\Mailbox Database\\Alice Archer'");
  ASSERT_EQ(run.status, 0) << run.output;
  const ProgramRun list = Vqimage("list " + Quote(lab_.LastVolume()));
  ASSERT_EQ(list.status, 0) << list.output;
  const TreeShape actual = ShapeOfList(ParseList(list.output));
  const std::string box = "1:EX2007/2:First Storage Group/3:Mailbox Database/6:Alice Archer";
  std::set<std::string> expected{"1:EX2007", "1:EX2007/2:First Storage Group",
                                 "1:EX2007/2:First Storage Group/3:Mailbox Database"};
  const TreeShape lab = ShapeOfLab(lab_.lab(), "EX2007");
  for (const std::string& c : lab.containers)
    if (c.rfind(box, 0) == 0) expected.insert(c);
  EXPECT_EQ(actual.containers, expected);
  EXPECT_GT(expected.size(), 4u);
  for (const auto& [folder, count] : actual.messages) EXPECT_EQ(folder.rfind(box + "/", 0), 0u) << folder;
  EXPECT_FALSE(actual.messages.empty());
}

// A folder is taken as that folder with or without its trailing separator,
// also when named as the file layer names it (a mapped drive); a new file
// in an existing folder names that folder; any other path is refused and
// nothing is written.
TEST_F(LabBackups, TheImagePathNamesAFolderWithOrWithoutItsSlash) {
  const std::string drive = "VQ_DRIVE_Q=" + Quote(lab_.path(""));
  struct Case {
    std::string image;
    std::string env;
    int status;
    const char* says;
  } cases[] = {
      {lab_.images(), "", 0, ""},
      {"Q:\\images", drive, 0, ""},
      {lab_.images() + "/new.vqi", "", 0, ""},
      // A local path vqhost checks itself before the task starts.
      {lab_.path("missing/images"), "", 9, "does not exist"},
      // A mapped one only the plug-in can resolve.
      {"Q:\\missing\\images", drive, 255, "names neither a folder nor a new file in an existing folder"},
  };
  size_t finished = 0;
  for (const Case& c : cases) {
    const ProgramRun run = lab_.BackupTo(c.image, server_, "--quiet", c.env);
    EXPECT_EQ(run.status, c.status) << c.image << "\n" << run.output;
    if (c.status == 0)
      ++finished;
    else
      EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(lab_.FinishedVolumeCount(), finished) << c.image;
  }
  // Nothing went beside the folder.
  for (const auto& entry : fs::directory_iterator(lab_.path(""))) EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  // The mapped folder is found again as the base of an incremental.
  for (const auto& e : fs::directory_iterator(Inbox())) {
    if (e.path().extension() != ".eml") continue;
    ChangeBody(e.path().string());
    break;
  }
  const ProgramRun incremental = lab_.BackupTo("Q:\\images", server_, "--quiet --type incremental", drive);
  EXPECT_EQ(incremental.status, 0) << incremental.output;
  EXPECT_EQ(lab_.VolumeCount(), finished + 1);
}

// The message nodes below a folder path of "vqimage list", by name.
std::set<std::string> MessageNames(const std::vector<ListedNode>& nodes, const std::string& folder) {
  return ShapeOfList(nodes).messageNames[folder + "/"];
}

// Copies of one message (same folder, times, sender, recipients and
// subject, each with its own body) are backed up each under a name and with
// a content of its own; a copy added before them in the folder's order
// leaves their names and contents as they were, and the incremental backup
// writes only the new copy.
TEST_F(LabBackups, CopiesOfAMessageKeepTheirNamesAndContents) {
  const std::string original = ReadText(Inbox() + "/0001.eml");
  ASSERT_FALSE(original.empty());
  WriteText(Inbox() + "/0003.eml", original + "\r\nCopy B.\r\n");
  WriteText(Inbox() + "/0004.eml", original + "\r\nCopy C.\r\n");
  ASSERT_EQ(lab_.Backup(server_, "--unattended --quiet").status, 0);
  const std::string inbox = "1:EX2010/3:DB01/6:Carol Chen/9:Inbox";
  const std::string full = lab_.LastVolume();
  const ProgramRun listFull = Vqimage("list " + Quote(full));
  const std::set<std::string> before = MessageNames(ParseList(listFull.output), inbox);
  ASSERT_EQ(before.size(), 4u) << listFull.output;  // three copies and the other message
  ASSERT_EQ(Vqimage("extract " + Quote(full) + " " + Quote(lab_.path("full"))).status, 0);
  const std::map<std::string, std::string> fullFiles = Extracted(lab_.path("full"));
  std::set<std::string> contents;
  for (const auto& [path, bytes] : fullFiles)
    if (path.find("Carol Chen/Inbox/") != std::string::npos && path.find("Travel") == std::string::npos)
      contents.insert(bytes);
  EXPECT_EQ(contents.size(), 4u);  // each copy's content is its own

  WriteText(Inbox() + "/0000.eml", original + "\r\nCopy A.\r\n");  // listed before the others
  const ProgramRun run = lab_.Backup(server_, "--type incremental --unattended --quiet");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string incremental = lab_.LastVolume();
  const std::set<std::string> after = MessageNames(ParseList(Vqimage("list " + Quote(incremental)).output), inbox);
  EXPECT_EQ(after.size(), 5u);
  for (const std::string& name : before) EXPECT_EQ(after.count(name), 1u) << name;
  ASSERT_EQ(Vqimage("extract " + Quote(incremental) + " " + Quote(lab_.path("incr"))).status, 0);
  const std::map<std::string, std::string> incrFiles = Extracted(lab_.path("incr"));
  for (const auto& [path, bytes] : fullFiles) {
    auto it = incrFiles.find(path);
    ASSERT_NE(it, incrFiles.end()) << path;
    EXPECT_TRUE(it->second == bytes) << path;
  }
  // Only the new copy was written: about one message's worth of blocks.
  uint64_t newCopy = 0;
  for (const auto& [path, bytes] : incrFiles)
    if (fullFiles.count(path) == 0) newCopy += bytes.size();
  EXPECT_GT(newCopy, 0u);
  EXPECT_LE(StoredBytes(incremental), newCopy + 4 * 0x1000);
}

// An incremental backup after a message was deleted, a folder renamed and
// a message moved to another folder holds the mailbox as it is now, every
// message with its content.
TEST_F(LabBackups, IncrementalAfterADeleteARenameAndAMove) {
  ASSERT_EQ(lab_.Backup(server_, "--unattended --quiet").status, 0);
  const std::string carol = lab_.lab() + "/mail/carol";
  const std::string moved = ReadText(carol + "/Inbox/0002.eml");
  ASSERT_FALSE(moved.empty());
  fs::rename(carol + "/Inbox/0002.eml", carol + "/Inbox/Travel/2024/0002.eml");
  fs::rename(carol + "/Sent Items", carol + "/Sent Mail");
  fs::remove(carol + "/Inbox/0001.eml");

  const ProgramRun run = lab_.Backup(server_, "--type incremental --unattended --quiet");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string incremental = lab_.LastVolume();
  EXPECT_EQ(Vqimage("verify " + Quote(incremental)).status, 0);
  const ProgramRun list = Vqimage("list " + Quote(incremental));
  const TreeShape actual = ShapeOfList(ParseList(list.output));
  const TreeShape expected = ShapeOfLab(lab_.lab(), server_);
  EXPECT_EQ(actual.containers, expected.containers);
  EXPECT_EQ(actual.messages, expected.messages);
  const std::string box = "1:EX2010/3:DB01/6:Carol Chen";
  EXPECT_EQ(actual.containers.count(box + "/9:Sent Mail"), 1u);
  EXPECT_EQ(actual.containers.count(box + "/9:Sent Items"), 0u);
  EXPECT_EQ(actual.messages.count(box + "/9:Inbox/"), 0u);  // both of its messages are gone from it
  EXPECT_EQ(actual.messages.at(box + "/9:Inbox/9:Travel/9:2024/"), 2u);
  size_t messages = 0;
  for (const auto& [folder, count] : expected.messages) messages += count;
  const ProgramRun extract = Vqimage("extract " + Quote(incremental) + " " + Quote(lab_.path("incr")));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_NE(extract.output.find(std::to_string(messages) + " messages extracted"), std::string::npos) << extract.output;
}

// A second mailbox of a display name that the database already gave is
// reported with the reason and left out; the others are backed up.
TEST_F(LabBackups, ADuplicateMailboxIsReportedWithItsReason) {
  const std::string json = lab_.lab() + "/lab.json";
  std::string text = ReadText(json);
  const std::string eve = "\"displayName\": \"Eve Evans\"";
  ASSERT_NE(text.find(eve), std::string::npos);
  text.replace(text.find(eve), eve.size(), "\"displayName\": \"Carol Chen\"");
  WriteText(json, text);
  const ProgramRun run = lab_.Backup(server_, "--quiet");
  EXPECT_EQ(run.status, 3) << run.output;  // completed with a failed item
  // The step text carries the first sentence only.
  EXPECT_NE(run.output.find("Failed to backup Mailbox:Carol Chen.\n"), std::string::npos) << run.output;
  const std::vector<std::string> user = logs_.UserLines();
  const auto line = std::find_if(user.begin(), user.end(), [](const std::string& l) {
    return l.find("\tFailure\t") != std::string::npos &&
           l.find("Failed to backup Mailbox:Carol Chen.") != std::string::npos;
  });
  ASSERT_NE(line, user.end()) << ::testing::PrintToString(user);
  EXPECT_NE(line->find("Please change the display name of the mailbox:Carol Chen because a mailbox with the same "
                       "display name has existed."),
            std::string::npos)
      << *line;
  const size_t code = line->find("code=0x");
  ASSERT_NE(code, std::string::npos);
  EXPECT_EQ(std::stoul(line->substr(code + 7, 8), nullptr, 16) & 0xFFF, 0x625u) << *line;
  const ProgramRun list = Vqimage("list " + Quote(lab_.LastVolume()));
  const TreeShape actual = ShapeOfList(ParseList(list.output));
  EXPECT_EQ(actual.containers.count("1:EX2010/3:DB01/6:Carol Chen"), 1u);
  EXPECT_EQ(actual.containers.count("1:EX2010/3:DB01/6:Eve Evans"), 0u);
}

// A mailbox that cannot be opened: the backup of the others completes and
// its image verifies, but the task says it completed with failed items
// (exit status 3) and names the mailbox; an incremental after it with
// nothing else changed says the same, not "nothing changed".
TEST_F(LabBackups, AMailboxThatCannotBeOpenedEndsAsCompletedWithFailedItems) {
  // Both logons of the first mailbox (Carol Chen) fail.
  const std::string fault = "VQ_MAPI_FAULT='IExchangeManageStore::CreateStoreEntryID 0 2'";
  const ProgramRun run = lab_.Backup(server_, "--quiet --check", fault);
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("Failed: 1\n  Failed to backup Mailbox:Carol Chen."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The task completed with failed items: the image is finished and usable"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(lab_.FinishedVolumeCount(), 1u);
  const ProgramRun verify = Vqimage("verify " + Quote(lab_.LastVolume()));
  EXPECT_EQ(verify.status, 0) << verify.output;
  const TreeShape actual = ShapeOfList(ParseList(Vqimage("list " + Quote(lab_.LastVolume())).output));
  EXPECT_EQ(actual.containers.count("1:EX2010/3:DB01/6:Eve Evans"), 1u);
  std::vector<std::string> user = logs_.UserLines();
  EXPECT_TRUE(std::any_of(user.begin(), user.end(), [](const std::string& l) {
    return l.find("\tFailure\t") != std::string::npos &&
           l.find("Failed to backup Mailbox:Carol Chen.") != std::string::npos;
  })) << ::testing::PrintToString(user);
  ASSERT_FALSE(user.empty());
  EXPECT_NE(user.back().find("Exchange Server backup completed with failed items."), std::string::npos) << user.back();

  const size_t volumes = lab_.VolumeCount();
  const ProgramRun again = lab_.Backup(server_, "--quiet --type incremental", fault);
  EXPECT_EQ(again.status, 3) << again.output;
  EXPECT_NE(again.output.find("nothing else changed since the base image, so no new image was made"), std::string::npos)
      << again.output;
  EXPECT_EQ(lab_.VolumeCount(), volumes);
}

}  // namespace
