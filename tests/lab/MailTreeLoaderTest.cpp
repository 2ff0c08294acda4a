// How the loader finds and reads the mail: the files are read on several
// threads, and the model is what reading each file alone gives, in the
// folders' order on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace
