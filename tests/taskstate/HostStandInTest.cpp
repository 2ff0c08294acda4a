// The host stand-in: its options, its answers to the plug-in's host
// messages, its progress thread, and a whole run against the plug-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/HostMessage.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "Tools/vqhost/HostAnswers.h"
#include "Tools/vqhost/HostConsole.h"
#include "Tools/vqhost/HostOptions.h"
#include "Tools/vqhost/HostRun.h"
#include "Tools/vqhost/ProgressPoller.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFolder.h"

using ::testing::HasSubstr;

namespace {

// Takes the arguments by value, so argv points into writable strings that live until the parser
// returns. No null pointer ends argv; the count is the parser's only limit.
bool Parse(std::vector<std::string> args, HostOptions* o, std::string* error) {
  std::vector<char*> argv;
  static char name[] = "vqhost";
  argv.push_back(name);
  for (std::string& a : args) argv.push_back(&a[0]);
  return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

// Runs vqhost beside the test with the given arguments; its output (both
// streams) and its exit status.
int RunHost(const std::string& args, std::string* output, const std::string& env = "") {
  // The env text goes in front of the command, so it can be a variable assignment or a wrapping
  // program such as setsid. Input comes from /dev/null so that a question cannot leave the test
  // waiting for a key.
  ProgramRun run = RunProgram(env + " ./vqhost " + args + " 2>&1 < /dev/null");
  *output = run.output;
  return run.status;
}

// A temporary file for the console to write to. Declare it before the console: locals are
// destroyed in reverse order, so the file then stays open as long as the console exists.
struct Captured {
  FILE* file = tmpfile();
  ~Captured() { fclose(file); }
  // Flushes first, since the text may still be in the stream's buffer, then reads from the start.
  // Reading ends at the end of the file, so later output is appended.
  std::string Text() {
    fflush(file);
    rewind(file);
    std::string text;
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
    return text;
  }
};

}  // namespace

TEST(HostOptions, CommandLine) {
  HostOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--task-name",   "Nightly",  "--image",       "/srv/img", "--type",       "differential",
                     "--compression", "7",        "--encrypt",     "2",        "--unattended", "--check",
                     "--volume-size", "4096",     "--speed-limit", "512",      "--email",      "ops@example.org",
                     "--select",      "SG1\\DB1", "--select",      "SG2"},
                    &o, &error))
      << error;
  EXPECT_EQ("Nightly", o.taskName);
  EXPECT_EQ(2, o.backupType);
  EXPECT_EQ(7, o.compression);
  EXPECT_EQ(2, o.encryption);
  EXPECT_TRUE(o.unattended);
  EXPECT_TRUE(o.check);
  EXPECT_EQ(4096u, o.volumeSizeMb);
  EXPECT_EQ(512u, o.speedLimitKb);
  EXPECT_EQ((std::vector<std::string>{"SG1\\DB1", "SG2"}), o.selected);

  HostOptions d;
  ASSERT_TRUE(Parse({}, &d, &error));
  EXPECT_EQ(std::vector<std::string>{"*"}, d.selected);  // everything

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"--type", "weekly"}, "--type"},
      {{"--compression", "10"}, "--compression"},
      {{"--encrypt", "0"}, "--encrypt"},
      {{"--volume-size", "-1"}, "--volume-size"},
      {{"--image"}, "needs a value"},
      {{"--password", "secret"}, "not taken from the command line"},
      {{"--passwd=secret"}, "unknown option \"--passwd\""},
      {{"--task-id", "not-a-guid"}, "--task-id"},
      {{"--malform", "odd"}, "--malform"},
  };
  for (const Bad& b : bad) {
    HostOptions x;
    EXPECT_FALSE(Parse(b.args, &x, &error));
    EXPECT_THAT(error, HasSubstr(b.message));
    EXPECT_THAT(error, ::testing::Not(HasSubstr("secret")));
  }
}

// The first three groups are stored as little-endian numbers, so 00112233 becomes 33 22 11 00 and
// 4455 becomes 55 44; the last eight bytes keep their written order.
TEST(HostOptions, TaskIdInGuidMemoryOrder) {
  uint8_t id[16];
  ASSERT_TRUE(ParseGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}", id));
  const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(0, memcmp(expected, id, 16));
  // Braces may be left out and the digits may be lower case.
  EXPECT_TRUE(ParseGuid("00112233-4455-6677-8899-aabbccddeeff", id));
  // The last group is one digit short, 11 instead of 12.
  EXPECT_FALSE(ParseGuid("{00112233-4455-6677-8899-AABBCCDDEEF}", id));
  uint8_t a[16], b[16], c[16];
  // The id is derived from the name alone, so two calls for the same task agree and another name
  // gives another id.
  TaskIdFromName("Nightly", a);
  TaskIdFromName("Nightly", b);
  TaskIdFromName("Weekly", c);
  EXPECT_EQ(0, memcmp(a, b, 16));
  EXPECT_NE(0, memcmp(a, c, 16));
}

TEST(HostAnswers, StepTextsFolderAndQuestions) {
  Captured out;
  CHostConsole console(out.file, false);
  std::vector<std::string> asked;
  bool yes = true;
  // The lambda captures yes by reference, so the test can change the user's answer between two
  // questions.
  CHostAnswers answers(console, false, [&](const std::string& q) {
    asked.push_back(q);
    return yes;
  });
  CCommandBlockBuilder block;
  CBackupStepReporter reporter;
  ASSERT_EQ(0u, reporter.Init(&CHostAnswers::Callback, &answers, block.Data(), false));
  EXPECT_EQ(0u, reporter.SendStep(u"Backuping Mailbox: Zoë...", 2));
  EXPECT_EQ(0u, reporter.SendFolder(u"/srv/images"));

  uint8_t payload[1092] = {};
  // Message 6 is a question; the answer yes is returned as 0.
  EXPECT_EQ(0u, SendHostMessage(&answers, &CHostAnswers::Callback, block.Data(), 6, payload));  // retry
  yes = false;
  // The answer no comes back as 41, the code that stands for a refusal in these tests.
  EXPECT_EQ(41u, SendHostMessage(&answers, &CHostAnswers::Callback, block.Data(), 3, payload));  // cancel
  EXPECT_EQ(0u, SendHostMessage(&answers, &CHostAnswers::Callback, block.Data(), 7, payload));   // a notice

  // The folder message is not counted as a step.
  EXPECT_EQ(1u, answers.StepCount());
  EXPECT_EQ("/srv/images", answers.LastFolder());
  // Message 7 is accepted without asking, so three messages make two questions.
  EXPECT_EQ(2u, answers.QuestionCount());
  EXPECT_EQ(1u, answers.RefusedCount());
  ASSERT_EQ(2u, asked.size());
  EXPECT_THAT(asked[0], HasSubstr("full"));
  std::string text = out.Text();
  EXPECT_THAT(text, HasSubstr("Backuping Mailbox: Zoë...\n"));
  EXPECT_THAT(text, HasSubstr("Image folder: /srv/images\n"));
}

TEST(HostAnswers, UnattendedRefusesAndOddRecordsAreRefused) {
  Captured out;
  CHostConsole console(out.file, false);
  bool asked = false;
  // Would answer yes if it were called, so a question that slipped through would show both in the
  // flag and in the returned code.
  CHostAnswers answers(console, true, [&](const std::string&) { return asked = true; });
  CCommandBlockBuilder block;
  uint8_t payload[1092] = {};
  EXPECT_EQ(41u, SendHostMessage(&answers, &CHostAnswers::Callback, block.Data(), 34, payload));
  EXPECT_FALSE(asked);
  EXPECT_THAT(out.Text(), HasSubstr("Refused (unattended task)"));

  uint8_t request[1280] = {};
  uint8_t reply[1280] = {};
  EXPECT_EQ(41u, CHostAnswers::Callback(request, 1280, reply, 1280, &answers));  // no magic
  // With the magic in place, the size of 1000 instead of 1280 is the reason left for refusing.
  std::memcpy(request, "CMBK", 4);
  EXPECT_EQ(41u, CHostAnswers::Callback(request, 1000, reply, 1280, &answers));  // wrong size
  // Counts the two odd records but not the question refused above, which was well formed.
  EXPECT_EQ(2u, answers.MalformedCount());
}

// The bar has 30 cells, so 50 percent fills 15. The time is in milliseconds and whole seconds are
// cut, not rounded: 1999 shows as 0:01 and 65000 as 1:05. A percentage above 100 is shown as 100.
TEST(HostConsole, BarAndPlainLines) {
  EXPECT_EQ("[" + std::string(30, '.') + "]   0%  0:00", CHostConsole::BarText(0, 0));
  EXPECT_EQ("[###############...............]  50%  1:05", CHostConsole::BarText(50, 65000));
  EXPECT_EQ("[##############################] 100%  0:01", CHostConsole::BarText(120, 1999));
  Captured out;
  CHostConsole plain(out.file, false);
  plain.Progress(2, 0, 3);
  // Only the time differs from the call before, and that alone prints nothing in plain mode.
  plain.Progress(2, 10, 3);  // unchanged: no new line
  plain.Progress(100, 20, 5);
  EXPECT_EQ("progress 2%\nprogress 100% (ended)\n", out.Text());
}

TEST(HostProgress, PollerSeesARisingPercentAndSendsOneCancel) {
  Captured out;
  CHostConsole console(out.file, false);
  CProgressInfoEx progress;
  int cancels = 0;
  CProgressPoller poller(
      console,
      [&](uint8_t* record) {
        progress.CopyOut(record);
        return 0u;
      },
      [&]() {
        ++cancels;
        return 0u;
      },
      true);
  progress.Start(2, 3);
  poller.Start(1);
  for (uint32_t step = 2; step <= 90; ++step) progress.SetStep(step, true);
  CProgressPoller::RequestCancel();
  CProgressPoller::RequestCancel();
  progress.End(0, 5);
  poller.Stop();
  EXPECT_GT(poller.Polls(), 0u);
  EXPECT_EQ(0u, poller.Falls());
  EXPECT_EQ(0u, poller.BadMagic());
  EXPECT_EQ(100u, poller.LastPercent());
  EXPECT_EQ(1, cancels);
  EXPECT_THAT(out.Text(), HasSubstr("progress 100% (ended)"));
}

// An exit status has 8 bits. Cancelled fits as 26, but 0x245 is 581 and would be cut to 69, so
// such a kind is shown as 255.
TEST(HostStandIn, ExitStatusAndReasons) {
  EXPECT_EQ(0, ExitStatusFor(0));
  EXPECT_EQ(26, ExitStatusFor(VQ_ERROR(vq::kModuleFrame, vq::kErrCancelled)));
  EXPECT_EQ(255, ExitStatusFor(VQ_ERROR(vq::kModuleFrame, vq::kErrInvalidArgument)));
  // The low byte is zero, so plain truncation would report success.
  EXPECT_EQ(255, ExitStatusFor(0x100000));  // a code without kind still fails
  EXPECT_THAT(KindText(0x245), HasSubstr("command"));
}

TEST(HostStandIn, HelpExplainsEveryOption) {
  std::string text;
  ASSERT_EQ(0, RunHost("--help", &text));
  for (const char* option : {"--task-name",
                             "--task-id",
                             "--image",
                             "--type",
                             "--origin",
                             "--select",
                             "--compression",
                             "--encrypt",
                             "--password-env",
                             "--volume-size",
                             "--speed-limit",
                             "--media-type",
                             "--check",
                             "--admin-user",
                             "--admin-password-env",
                             "--ask-admin-password",
                             "--unattended",
                             "--email",
                             "--quiet",
                             "--verbose",
                             "--malform"})
    EXPECT_THAT(text, HasSubstr(option));
}

TEST(HostStandIn, DrivesThePluginAndReportsItsAnswer) {
  std::string text;
  vqtest::TestFolder images("vqhost");
  int status = RunHost("--image " + images.Slashed() + " --unattended --quiet --verbose", &text);
  EXPECT_THAT(text, HasSubstr("operation object ready"));
  EXPECT_THAT(text, HasSubstr("Progress polls: "));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Progress polls: 0,")));
  if (status != 0) {
    EXPECT_THAT(text, HasSubstr("vqhost: the task failed: "));
    EXPECT_THAT(text, HasSubstr("kind 0x"));
  }
}

TEST(HostStandIn, AttendedRunShowsTheStepTextsOfTheCallback) {
  std::string text;
  vqtest::TestFolder images("vqhost");
  RunHost("--image " + images.Slashed() + " --quiet --verbose --task-name Mail", &text);
  // Step texts reach the host only through its callback.
  EXPECT_THAT(text, HasSubstr("Starting to back up Exchange Server..."));
  EXPECT_THAT(text, HasSubstr("Task name: Mail"));
  EXPECT_THAT(text, ::testing::ContainsRegex("Progress polls: [1-9][0-9]*, step texts: [1-9]"));
}

TEST(HostStandIn, DamagedCommandBlockIsRefusedWithAClearMessage) {
  for (const char* kind : {"short", "length", "header"}) {
    std::string text;
    vqtest::TestFolder images("vqhost");
    int status = RunHost("--image " + images.Slashed() + " --unattended --quiet --malform " + kind, &text);
    // The plug-in checks the block before anything else: kind 0x245, shown
    // as exit status 255.
    EXPECT_EQ(255, status) << kind;
    EXPECT_THAT(text, HasSubstr("the plug-in refused the command block: invalid argument")) << text;
    EXPECT_THAT(text, HasSubstr("kind 0x245)")) << text;
  }
}

TEST(HostStandIn, SecretsStayOffTheCommandLineAndOutOfTheOutput) {
  std::string text;
  // No password anywhere and no terminal: refused before loading anything.
  vqtest::TestFolder images("vqhost");
  EXPECT_EQ(9, RunHost("--image " + images.Slashed() + " --encrypt 1 --password-env VQ_TEST_NO_SUCH_VARIABLE", &text,
                       "setsid"));
  EXPECT_THAT(text, HasSubstr("no password"));
  text.clear();
  RunHost("--image " + images.Slashed() + " --encrypt 1 --unattended --quiet --password-env VQ_TEST_PW", &text,
          "VQ_TEST_PW=Sekr1tValue");
  EXPECT_THAT(text, HasSubstr("operation object ready"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Sekr1tValue")));
}
