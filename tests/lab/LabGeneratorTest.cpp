// The generator writes labs that load, of the size asked, and the same seed
// gives the same lab byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Platform/Lab/Lab.h"
#include "Tools/labgen/LabGenerator.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;
namespace fs = std::filesystem;

namespace {

// Each test fills in LabGeneratorOptions, has LabGenerator write a lab below a temporary folder,
// and judges the result either through Lab::Load or as plain files. For a loaded lab,
// CountMessages and CountFolders recurse from each mailbox root, and their sums are held against
// the generator's own result. For plain files, ReadTree turns a folder into a map from path to
// bytes, so two labs can be compared with ==. The options are passed anew to each LabGenerator, so
// a test can change one field between two writes.
std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The key is the path relative to root; with full paths, labs below /a and /b could never
    // compare equal.
    files[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

size_t CountMessages(const Folder& folder) {
  size_t count = folder.messages.size();
  for (const auto& child : folder.children) count += CountMessages(*child);
  return count;
}

size_t CountFolders(const Folder& folder) {
  // The folder itself counts as one, so a root without children gives 1 and the caller has to
  // subtract the root.
  size_t count = 1;
  for (const auto& child : folder.children) count += CountFolders(*child);
  return count;
}

TEST(LabGeneratorTest, TenThousandMessagesLoadAsALab) {
  vqtest::TestFolder folder;
  LabGeneratorOptions options;
  options.seed = 42;
  options.mailboxes = 20;
  options.databases = 2;
  options.foldersPerMailbox = 6;
  options.messages = 10000;
  options.minBodyBytes = 100;
  options.maxBodyBytes = 2000;
  options.attachmentPerMille = 50;
  options.maxAttachments = 2;
  options.minAttachmentBytes = 100;
  options.maxAttachmentBytes = 4000;
  LabGeneratorResult result;
  std::string error;
  ASSERT_TRUE(LabGenerator(options).Write(folder.path() + "/lab", &result, &error)) << error;
  EXPECT_EQ(result.messages, 10000u);

  std::unique_ptr<Lab> lab;
  Lab::Options labOptions;
  // The state folder lies beside the lab folder, not in it, so loading adds nothing to the
  // generated files.
  labOptions.statePath = folder.path() + "/state";
  const LabStatus status = Lab::Load(folder.path() + "/lab", labOptions, &lab);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(lab->localServer().name, u"EXGEN");
  EXPECT_EQ(lab->localServer().databases.size(), 2u);
  ASSERT_EQ(lab->Mailboxes().size(), 20u);
  size_t messages = 0;
  size_t folders = 0;
  size_t withAttachments = 0;
  for (const Mailbox* mailbox : lab->Mailboxes()) {
    // This must stop the test, because the lines below dereference the root.
    ASSERT_NE(mailbox->root, nullptr);
    messages += CountMessages(*mailbox->root);
    // The generator's folder count leaves out the mailbox roots, hence the minus one for each
    // mailbox.
    folders += CountFolders(*mailbox->root) - 1;
    // The index relies on the order in which the generator writes the top folders, and on there
    // being at least two of them.
    for (const auto& message : mailbox->root->children[1]->messages) {  // the Inbox
      withAttachments += message->attachments.empty() ? 0 : 1;
      EXPECT_FALSE(message->subject.empty());
      EXPECT_NE(message->deliveryTime, 0u);
    }
  }
  EXPECT_EQ(messages, 10000u);
  EXPECT_EQ(folders, result.folders);
  // Only Inbox messages are looked at and the generator picks which ones get attachments, so the
  // check asks for some, not for an exact number.
  EXPECT_GT(withAttachments, 0u);
}

TEST(LabGeneratorTest, SameSeedSameLabOtherSeedOtherLab) {
  vqtest::TestFolder folder;
  LabGeneratorOptions options;
  options.seed = 7;
  options.mailboxes = 5;
  options.messages = 1500;
  options.maxBodyBytes = 3000;
  options.maxAttachmentBytes = 5000;
  options.largePerMille = 2;
  options.largeBytes = 100000;
  LabGeneratorResult result;
  std::string error;
  ASSERT_TRUE(LabGenerator(options).Write(folder.path() + "/a", &result, &error)) << error;
  ASSERT_TRUE(LabGenerator(options).Write(folder.path() + "/b", &result, &error)) << error;
  // Nothing but the seed changes before the third write, so a difference in /c can come from the
  // seed alone.
  options.seed = 8;
  ASSERT_TRUE(LabGenerator(options).Write(folder.path() + "/c", &result, &error)) << error;

  const auto a = ReadTree(folder.path() + "/a");
  // Each message is one file: 1500 messages and one lab.json make 1501.
  EXPECT_EQ(a.size(), 1501u);  // the messages and lab.json
  EXPECT_TRUE(a == ReadTree(folder.path() + "/b"));
  EXPECT_FALSE(a == ReadTree(folder.path() + "/c"));

  // A folder that holds something already is not written into.
  EXPECT_FALSE(LabGenerator(options).Write(folder.path() + "/a", &result, &error));
  EXPECT_NE(error.find("not empty"), std::string::npos);
  // The target /d is a new path, so this refusal comes from the mailbox count and not from a
  // folder already in use.
  options.mailboxes = 0;
  EXPECT_FALSE(LabGenerator(options).Write(folder.path() + "/d", &result, &error));
}

TEST(LabGeneratorTest, StorageGroupLayoutForExchange2007) {
  vqtest::TestFolder folder;
  LabGeneratorOptions options;
  options.mailboxes = 2;
  options.messages = 20;
  // The version text decides the layout: with this one the server keeps its databases in storage
  // groups.
  options.version = "Version 8.3 (Build 83.6)";
  LabGeneratorResult result;
  std::string error;
  ASSERT_TRUE(LabGenerator(options).Write(folder.path() + "/lab", &result, &error)) << error;
  std::unique_ptr<Lab> lab;
  Lab::Options labOptions;
  labOptions.statePath = folder.path() + "/state";
  ASSERT_TRUE(Lab::Load(folder.path() + "/lab", labOptions, &lab).ok());
  EXPECT_EQ(lab->localServer().layout, ServerLayout::kStorageGroups);
  // No option here asks for storage groups by number; one is what the generator makes for these
  // settings.
  EXPECT_EQ(lab->localServer().storageGroups.size(), 1u);
}

}  // namespace
