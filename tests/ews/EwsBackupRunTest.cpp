// A whole backup of the Exchange 2016 server through vqhost with
// QfExchange.cfg beside the host: the mailboxes are read through the
// managed EWS adapter, and the image holds all their folders and messages
// with records and content.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabText.h"
#include "tests/ews/EwsConfig.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs the host program as a child process and judges the result from three sides: its exit
// status, its diagnostic log, and what vqimage reports about the image. HostFolder lays out the
// folder the host starts in, and the log, the state and the image all land beneath it. The
// expected folder names and message total come from loading the same lab inside the test process
// and walking its mailboxes.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The host's folder: a copy of vqhost (whose own folder holds the
// configuration file) beside links to every other binary, and ../res.
class HostFolder {
 public:
  // The current directory is taken for the folder of built binaries, with res beside it, so the
  // test has to be started there.
  HostFolder() : folder_("vqewsrun") {
    const fs::path bin = fs::current_path();
    fs::create_directories(this->bin());
    for (const auto& entry : fs::directory_iterator(bin)) {
      const fs::path target = fs::path(this->bin()) / entry.path().filename();
      if (entry.path().filename() == "vqhost") {
        fs::copy_file(entry.path(), target);
      } else if (entry.path().filename() != "QfExchange.cfg") {
        // A QfExchange.cfg in the build folder is passed over, because the stream below would
        // follow a link to it and overwrite the original.
        fs::create_symlink(fs::canonical(entry.path()), target);
      }
    }
    fs::create_directory_symlink(fs::canonical(bin / ".." / "res"), folder_.path() + "/res");
    fs::create_directories(folder_.path() + "/images");
    std::ofstream(this->bin() + "/QfExchange.cfg") << LabAccount();
  }
  std::string bin() const { return folder_.path() + "/bin"; }
  std::string path(const std::string& relative) const { return folder_.path() + "/" + relative; }

 private:
  vqtest::TestFolder folder_;
};

TEST(EwsBackupRun, TheExchange2016ServerIsBackedUpThroughTheManagedAdapter) {
  HostFolder host;
  const std::string lab = vqtest::BundledLabPath();
  const std::string env =
      "VQ_LAB=" + Quote(lab) + " VQ_LAB_STATE=" + Quote(host.path("state")) +
      " VQ_LAB_SERVER=EX2016 VQ_SERVICES=MSExchangeIS:running:auto VQ_DIAG_LOG=" + Quote(host.path("diag.log"));
  const ProgramRun run = RunProgram("cd " + Quote(host.bin()) + " && " + env + " ./vqhost --task-name Lab --image " +
                                    Quote(host.path("images") + "/") + " --unattended --quiet 2>&1 < /dev/null");
  ASSERT_EQ(run.status, 0) << run.output;

  std::ifstream in(host.path("diag.log"));
  const std::string diag((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(diag.find("CMAPIExchangeExEWSImpl::InitializeJust1MailBox : Grace G"), std::string::npos) << diag;
  EXPECT_EQ(diag.find("Fail at"), std::string::npos) << "neither adapter failed:\n" << diag;

  std::string volume;
  for (const auto& entry : fs::directory_iterator(host.path("images"))) volume = entry.path().string();
  const ProgramRun verify = RunProgram("./vqimage verify " + Quote(volume) + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
  const ProgramRun list = RunProgram("./vqimage list " + Quote(volume) + " 2>&1");
  ASSERT_EQ(list.status, 0) << list.output;

  std::unique_ptr<vq::lab::Lab> model;
  ASSERT_TRUE(vq::lab::Lab::Load(lab, &model).ok());
  size_t messages = 0;
  std::function<void(const vq::lab::Folder&)> count = [&](const vq::lab::Folder& folder) {
    messages += folder.messages.size();
    for (const auto& child : folder.children) {
      EXPECT_NE(list.output.find("\"" + vq::lab::ToUtf8(child->displayName) + "\""), std::string::npos);
      count(*child);
    }
  };
  for (const char16_t* alias : {u"grace", u"henri"}) {
    const vq::lab::Mailbox& mailbox = *model->FindMailbox(alias);
    EXPECT_NE(list.output.find("\"" + vq::lab::ToUtf8(mailbox.displayName) + "\""), std::string::npos);
    count(*mailbox.root);
  }
  // Message nodes (kind 10) with their record (stream 1) and content
  // (stream 10).
  size_t messageNodes = 0;
  std::istringstream lines(list.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, 4, "10 \"") == 0 && line.find(" 10=") != std::string::npos) {
      ++messageNodes;
    }
  }
  EXPECT_EQ(messageNodes, messages) << list.output;
  EXPECT_GT(messages, 0u);
}

}  // namespace
