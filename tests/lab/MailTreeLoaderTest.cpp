// How the loader finds and reads the mail: the files are read on several
// threads, and the model is what reading each file alone gives, in the
// folders' order on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Lab/EmlParser.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabIdentity.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/LabTime.h"
#include "Platform/Lab/MessageCodec.h"
#include "Tools/labgen/LabGenerator.h"
#include "tests/lab/MalformedMail.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;
namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The .eml names of a folder on disk, sorted.
std::vector<std::string> EmlNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() > 4 && name.substr(name.size() - 4) == ".eml") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A message as reading its file alone gives it.
std::string ReadAlone(const Message& loaded) {
  const std::string bytes = ReadBytes(loaded.FilePath());
  Message alone;
  EXPECT_TRUE(EmlParser::ReadProperties(bytes, loaded.fileName, &alone).ok()) << loaded.FilePath();
  EXPECT_EQ(loaded.size, bytes.size()) << loaded.FilePath();
  EXPECT_EQ(loaded.contentHash, Md5(bytes)) << loaded.FilePath();
  if (alone.deliveryTime == 0) {
    struct stat info {};
    EXPECT_EQ(::stat(loaded.FilePath().c_str(), &info), 0);
    alone.deliveryTime = FileTimeFromUnix(info.st_mtim.tv_sec, static_cast<int32_t>(info.st_mtim.tv_nsec / 1000));
  }
  return MessageCodec::Encode(alone);
}

// Generated labs of a few seeds, with the odd mail of the malformed cases
// among them: every folder lists the messages of its files in name order,
// each as its file read alone gives it.
TEST(MailTreeLoaderTest, MessagesReadTogetherAreEachAsReadAloneAndInOrder) {
  for (uint64_t seed : {3u, 11u, 29u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    vqtest::TestFolder folder;
    LabGeneratorOptions options;
    options.seed = seed;
    options.mailboxes = 3;
    options.foldersPerMailbox = 4;
    options.messages = 300;
    options.maxBodyBytes = 3000;
    options.maxAttachmentBytes = 3000;
    LabGeneratorResult result;
    std::string error;
    ASSERT_TRUE(LabGenerator(options).Write(folder.path() + "/lab", &result, &error)) << error;
    std::string alias;
    for (const auto& entry : fs::directory_iterator(folder.path() + "/lab/mail")) {
      alias = std::max(alias, entry.path().filename().string());
    }
    for (const vqtest::MalformedMail& mail : vqtest::MalformedMails()) {
      folder.Write("lab/mail/" + alias + "/Inbox/odd-" + mail.name + ".eml", mail.text);
    }

    std::unique_ptr<Lab> lab;
    Lab::Options labOptions;
    labOptions.statePath = folder.path() + "/state";
    const LabStatus status = Lab::Load(folder.path() + "/lab", labOptions, &lab);
    ASSERT_TRUE(status.ok()) << status.ToString();
    size_t compared = 0;
    std::function<void(const Folder&)> visit = [&](const Folder& f) {
      std::vector<std::string> listed;
      for (const auto& m : f.messages) {
        listed.push_back(m->fileName);
        EXPECT_EQ(MessageCodec::Encode(*m), ReadAlone(*m)) << m->FilePath();
        ++compared;
      }
      EXPECT_EQ(listed, EmlNames(f.FolderPath())) << f.FolderPath();
      for (const auto& child : f.children) visit(*child);
    };
    for (const Mailbox* mailbox : lab->Mailboxes()) {
      if (mailbox->root) visit(*mailbox->root);
    }
    EXPECT_EQ(compared, result.messages + vqtest::MalformedMails().size());
  }
}

// The mailboxes are walked together, yet the error is the one a walk of one
// after the other meets first.
TEST(MailTreeLoaderTest, TheFirstMailboxInOrderNamesTheError) {
  vqtest::TestFolder folder;
  folder.Write("lab.json", R"json({"organisation": {"name": "Org", "domain": "t.local"},
    "servers": [{"name": "EX1", "version": "Version 14.3 (Build 123.4)",
      "databases": [{"kind": "mailbox", "name": "DB1", "mailboxes": [
        {"alias": "d", "displayName": "D"}, {"alias": "b", "displayName": "B"},
        {"alias": "c", "displayName": "C"}]}]}]})json");
  for (int i = 0; i < 50; ++i) folder.Write("mail/b/Inbox/" + std::to_string(i) + ".eml", "Subject: x\r\n\r\nx\r\n");
  folder.Write("mail/b/Inbox/zz.txt", "stray");
  folder.Write("mail/c/Inbox/stray.txt", "stray");
  folder.Write("mail/d/stray.txt", "stray");
  std::unique_ptr<Lab> lab;
  Lab::Options options;
  options.statePath = folder.path() + "/state";
  const LabStatus status = Lab::Load(folder.path(), options, &lab);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.ToString().find("mail/b/Inbox/zz.txt"), std::string::npos) << status.ToString();
}

// A small lab whose Inbox is looked at after changes to it.
class FolderListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("lab.json", R"json({"organisation": {"name": "Org", "domain": "t.local"},
      "servers": [{"name": "EX1", "version": "Version 14.3 (Build 123.4)",
        "databases": [{"kind": "mailbox", "name": "DB1", "mailboxes": [{"alias": "a", "displayName": "A"}]}]}]})json");
    folder_.Write("mail/a/Inbox/1.eml", "Subject: One\r\n\r\nBody\r\n");
    folder_.Write("mail/a/Inbox/2.eml", "Subject: Two\r\n\r\nBody\r\n");
  }
  // The Inbox's folders and messages as a load lists them: "Sub/ 1.eml ".
  std::string Inbox() {
    std::unique_ptr<Lab> lab;
    Lab::Options options;
    options.statePath = folder_.path() + "/state";
    const LabStatus status = Lab::Load(folder_.path(), options, &lab);
    EXPECT_TRUE(status.ok()) << status.ToString();
    if (!lab) return "";
    const Folder& inbox = *lab->FindMailbox(u"a")->root->children.front();
    std::string names;
    for (const auto& child : inbox.children) names += ToUtf8(child->displayName) + "/ ";
    for (const auto& message : inbox.messages) names += message->fileName + " ";
    return names;
  }
  // Gives the Inbox the modification time seconds from now.
  void SetInboxTime(int64_t seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder_.File("mail/a/Inbox").c_str(), times, 0), 0);
  }
  vqtest::TestFolder folder_;
};

// Each change of a folder's names changes its time: the next load lists it
// again, though its listing was taken well after its last change.
TEST_F(FolderListingTest, AChangedFolderIsListedAgain) {
  struct Change {
    const char* name;
    std::function<void(const vqtest::TestFolder&)> make;
    const char* listed;
  };
  const Change changes[] = {
      {"added", [](const vqtest::TestFolder& f) { f.Write("mail/a/Inbox/3.eml", "Subject: 3\r\n\r\nx\r\n"); },
       "1.eml 2.eml 3.eml "},
      {"removed", [](const vqtest::TestFolder& f) { fs::remove(f.File("mail/a/Inbox/1.eml")); }, "2.eml "},
      {"renamed",
       [](const vqtest::TestFolder& f) { fs::rename(f.File("mail/a/Inbox/2.eml"), f.File("mail/a/Inbox/0.eml")); },
       "0.eml 1.eml "},
      {"folder added",
       [](const vqtest::TestFolder& f) { f.Write("mail/a/Inbox/Sub/9.eml", "Subject: 9\r\n\r\nx\r\n"); },
       "Sub/ 1.eml 2.eml "},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    SetUp();
    fs::remove_all(folder_.File("state"));
    fs::remove_all(folder_.File("mail/a/Inbox/Sub"));
    for (const char* name : {"0.eml", "3.eml"}) fs::remove(folder_.File(std::string("mail/a/Inbox/") + name));
    SetInboxTime(-3600);
    EXPECT_EQ(Inbox(), "1.eml 2.eml ");
    EXPECT_EQ(Inbox(), "1.eml 2.eml ");  // from the kept listing
    change.make(folder_);
    EXPECT_EQ(Inbox(), change.listed);
  }
}

// A change that leaves the folder's time as it was (one in the same second,
// on a file system of coarse times) is seen only when the listing was taken
// later than the folder's time; else the listing is kept and used.
TEST_F(FolderListingTest, AListingNotLaterThanTheFolderTimeIsNotTrusted) {
  struct Case {
    int64_t folderTime;  // seconds from now
    const char* listed;  // after a file added without a change of the time
  };
  for (const Case& c : {Case{-3600, "1.eml 2.eml "}, Case{1, "1.eml 2.eml 3.eml "}}) {
    SCOPED_TRACE(c.folderTime);
    SetUp();
    fs::remove_all(folder_.File("state"));
    fs::remove(folder_.File("mail/a/Inbox/3.eml"));
    SetInboxTime(c.folderTime);
    struct stat before {};
    ASSERT_EQ(::stat(folder_.File("mail/a/Inbox").c_str(), &before), 0);
    EXPECT_EQ(Inbox(), "1.eml 2.eml ");
    folder_.Write("mail/a/Inbox/3.eml", "Subject: 3\r\n\r\nx\r\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder_.File("mail/a/Inbox").c_str(), times, 0), 0);
    EXPECT_EQ(Inbox(), c.listed);
  }
}

TEST_F(FolderListingTest, ADamagedIndexIsLearnedAgain) {
  EXPECT_EQ(Inbox(), "1.eml 2.eml ");
  for (const std::string& bytes : {std::string("VQLABFX1\x09\x00\x00\x00\x04\x00\x00\x00mail", 20),
                                   std::string("VQLABFX1\xff\xff\xff\xff", 12), std::string("nonsense")}) {
    folder_.Write("state/folder-index.bin", bytes);
    EXPECT_EQ(Inbox(), "1.eml 2.eml ");
  }
}

}  // namespace
