// A whole backup with the server reached through the tool process equals the
// backup with the server reached in the process, and leaves no tool behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/ProgramRun.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs ./vqhost twice on one copied lab, first with the server read in the host's own process and
// then through the tool process, and compares what ./vqimage lists of the two images. Each run has
// its own image folder and lab state, so nothing the first leaves behind can show in the second.
// Settings travel as variables on a shell command line, hence the quoted paths. At the end /proc
// is searched for a tool that carries this test's pipe folder in its environment.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Tool processes still running that were started for this pipe folder.
int ToolsOf(const std::string& pipeFolder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries that are no process, or whose process has just ended, give empty text and so are not
    // counted.
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (command.find("DUVEredAdaRade64") == std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ");
    std::string variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (variables.find("VQ_PIPE_DIR=" + pipeFolder) != std::string::npos) ++count;
  }
  return count;
}

class BackupThroughToolTest : public ::testing::TestWithParam<const char*> {
 protected:
  BackupThroughToolTest() : folder_("vqtoolbk") {
    vqtest::CopyBundledLab(folder_ / "lab");
    ::mkdir((folder_ / "pipes").c_str(), 0700);
  }
  // Backs up into its own folder; returns the listing of the image.
  std::string BackupAndList(const std::string& name, const std::string& extraEnv) {
    std::string images = folder_ / name;
    fs::create_directories(images);
    ProgramRun run = RunProgram(
        "VQ_LAB=" + Quote(folder_ / "lab") + " VQ_LAB_STATE=" + Quote(folder_ / (name + ".state")) +
        " VQ_LAB_SERVER=" + GetParam() + " VQ_SERVICES=MSExchangeIS:running:auto " + extraEnv +
        " ./vqhost --task-name Lab --unattended --quiet --image " + Quote(images + "/") + " 2>&1 < /dev/null");
    EXPECT_EQ(0, run.status) << run.output;
    std::string volume;
    for (const auto& entry : fs::directory_iterator(images)) volume = entry.path().string();
    EXPECT_FALSE(volume.empty());
    ProgramRun verify = RunProgram("./vqimage verify " + Quote(volume) + " 2>&1");
    EXPECT_EQ(0, verify.status) << verify.output;
    return RunProgram("./vqimage list " + Quote(volume) + " 2>&1").output;
  }
  vqtest::TestFolder folder_;
};

TEST_P(BackupThroughToolTest, EqualsTheBackupInTheProcess) {
  std::string inProcess = BackupAndList("local", "");
  std::string pipes = folder_ / "pipes";
  std::string throughTool = BackupAndList("tool", "VQ_WINDOWS_64BIT=1 VQ_PIPE_DIR=" + Quote(pipes));
  // Two equally failed listings would also be equal, so the listing must first be seen to name the
  // server.
  EXPECT_NE(std::string::npos, inProcess.find(GetParam()));
  EXPECT_EQ(inProcess, throughTool);
  EXPECT_EQ(0, ToolsOf(pipes));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BackupThroughToolTest, ::testing::Values("EX2007", "EX2010"));

}  // namespace
