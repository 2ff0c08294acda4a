// vqhost runs a whole task through the plug-in and exits with the task's
// error kind and a one-line reason. A server that cannot be reached (here a
// lab that cannot be loaded) stops the task at the connection (kind 0x401,
// exit status 255), after the context check, the mode adjustment and the
// begin line of the user log.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/flow/FlowTestSupport.h"
#include "tests/support/ProgramRun.h"

namespace {

ProgramRun RunVqhost(const std::string& env, const std::string& args) {
  return RunProgram(env + " ./vqhost " + args + " 2>&1 < /dev/null");
}

std::vector<std::string> ReasonLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    if (line.rfind("vqhost: ", 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(VqhostTask, ExitsWithTheKindAndOneReason) {
  LogCapture logs;  // the variables reach the child process
  vqtest::TestFolder images;
  const ProgramRun run = RunVqhost("VQ_LAB=/nonexistent VQ_SERVICES=MSExchangeIS:running:auto",
                                   "--task-name Mail --image " + images.Slashed() + " --unattended --quiet");
  EXPECT_EQ(run.status, 255) << run.output;  // kinds above 254
  const std::vector<std::string> reasons = ReasonLines(run.output);
  ASSERT_EQ(reasons.size(), 1u) << run.output;
  // The lab that cannot be loaded is named with its own message.
  EXPECT_EQ(reasons[0].rfind("vqhost: the task failed: the lab /nonexistent cannot be loaded: lab.json: ", 0), 0u)
      << reasons[0];
  EXPECT_NE(reasons[0].find(", kind 0x401)"), std::string::npos) << reasons[0];
  const std::vector<std::string> texts = logs.FrameTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), InfoLine("Start"));
  EXPECT_EQ(texts.back(), InfoLine("Fail"));
  EXPECT_NE(
      std::find_if(texts.begin(), texts.end(),
                   [](const std::string& t) { return t.find("ConnectExchangeServer Fail") != std::string::npos; }),
      texts.end());
  const std::vector<std::string> user = logs.UserLines();
  ASSERT_EQ(user.size(), 2u);
  EXPECT_NE(user[0].find("Exchange Server backup started."), std::string::npos);
  EXPECT_NE(user[1].find("Exchange Server backup failed."), std::string::npos);
}

TEST(VqhostTask, MissingInformationStoreDoesNotStopTheTask) {
  LogCapture logs;
  vqtest::TestFolder images;
  // The lab's changes (the mail profile) go to a state folder of the test's own.
  const ProgramRun run = RunVqhost("VQ_SERVICES=Other:running:auto VQ_LAB_STATE=" + images.Slashed() + "state",
                                   "--image " + images.Slashed() + " --unattended --quiet");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> texts = logs.FrameTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), ErrorLine("Context is invalid")), texts.end());
  EXPECT_EQ(texts.back(), InfoLine("End Successfully"));
}

}  // namespace
