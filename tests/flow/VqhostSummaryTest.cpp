// What vqhost tells an administrator: the summary every run ends with (from
// the image folder, the image and the user log), the items the walk passes
// over, the host's own checks of its options before anything is loaded, the
// lab's own message for a lab that cannot be loaded, and the exit status of
// each outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ExchangeBackup/VQError.h"
#include "Tools/vqhost/HostRun.h"
#include "Tools/vqhost/HostSummary.h"
#include "Tools/vqhost/HostUserLog.h"
#include "tests/flow/FlowTestSupport.h"
#include "tests/support/ProgramRun.h"

namespace {

namespace fs = std::filesystem;

ProgramRun Vqhost(const std::string& env, const std::string& args) {
  return RunProgram(env + " ./vqhost " + args + " 2>&1 < /dev/null");
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Message(const std::string& subject) {
  return "From: Ann <ann@example.com>\nTo: Me <me@home.local>\nSubject: " + subject +
         "\nDate: Mon, 4 Jan 2027 10:00:00 +0000\n\n" + subject + " text.\n";
}

// A lab of one server ("MAIL1"): database "Mail" with the given mailboxes
// (JSON objects), and the databases a backup passes over: another server's
// active copy and a recovery database.
std::string LabJson(const std::string& mailboxes) {
  return R"json({"format": 1, "organisation": {"name": "Home", "domain": "home.local"},
  "servers": [
   {"name": "MAIL1", "version": "Version 15.1 (Build 2507.6)",
    "databases": [
     {"kind": "mailbox", "name": "Mail", "mailboxes": [)json" +
         mailboxes + R"json(]},
     {"kind": "mailbox", "name": "Copy DB", "server": "MAIL2", "mailboxes": []},
     {"kind": "mailbox", "name": "Restore DB", "recovery": true, "mailboxes": []}]},
   {"name": "MAIL2", "version": "Version 15.1 (Build 2507.6)", "databases": []}]})json";
}

class VqhostSummary : public ::testing::Test {
 protected:
  // The lab's folders and an image folder, both of the test's own.
  std::string Lab() const { return folder_.Slashed() + "lab"; }
  std::string Images() const { return folder_.Slashed() + "images/"; }
  std::string Env() const { return "VQ_LAB=" + Quote(Lab()) + " VQ_LAB_STATE=" + Quote(folder_.Slashed() + "state"); }

  void SetUp() override { fs::create_directories(Images()); }

  ProgramRun Backup(const std::string& extra = "", const std::string& env = "") {
    return Vqhost(env + " " + Env(), "--task-name Own --image " + Quote(Images()) + " --unattended --quiet " + extra);
  }

  LogCapture logs_;
  vqtest::TestFolder folder_;
};

TEST_F(VqhostSummary, NamesTheImageWhatItHoldsAndWhatTheWalkPassedOver) {
  WriteFile(Lab() + "/lab.json", LabJson(R"({"alias": "me", "displayName": "My Mail"},
                       {"alias": "room", "displayName": "Board Room", "type": "RoomMailbox"})"));
  WriteFile(Lab() + "/mail/me/Inbox/1.eml", Message("One"));
  WriteFile(Lab() + "/mail/me/Inbox/Old/2.eml", Message("Two"));
  WriteFile(Lab() + "/mail/me/Sent/3.eml", Message("Three"));
  WriteFile(Lab() + "/mail/room/Calendar/folder.json", "{}");
  const ProgramRun run = Backup();
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<fs::path> volumes;
  for (const auto& entry : fs::directory_iterator(Images())) volumes.push_back(entry.path());
  ASSERT_EQ(volumes.size(), 1u) << run.output;
  const std::string& out = run.output;
  EXPECT_NE(out.find("Image file: " + volumes[0].string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Duration: "), std::string::npos) << out;
  EXPECT_NE(out.find("Backed up: 1 mailbox, 3 folders, 3 messages\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Bytes written: " + std::to_string(fs::file_size(volumes[0])) + " (1 image file)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Failed: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("The task completed successfully.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Progress polls"), std::string::npos) << out;  // only with --verbose
  // Each item passed over is named in the summary and the diagnostic log.
  const std::vector<std::string> skipped = {
      "Database not backed up:Copy DB (its active copy is on server MAIL2).",
      "Database not backed up:Restore DB (a recovery database).",
      "Mailbox not backed up:Board Room, not a user mailbox (a shared, room, equipment, linked or system mailbox)."};
  EXPECT_NE(out.find("Skipped: 3\n"), std::string::npos) << out;
  const std::vector<std::string> texts = logs_.FrameTexts();
  for (const std::string& item : skipped) {
    EXPECT_NE(out.find("  " + item + "\n"), std::string::npos) << item << "\n" << out;
    EXPECT_NE(std::find(texts.begin(), texts.end(), InfoLine(item.substr(0, item.size() - 1))), texts.end()) << item;
  }
}

TEST_F(VqhostSummary, NamesARecoveryStorageGroup) {
  WriteFile(Lab() + "/lab.json", R"json({"format": 1, "organisation": {"name": "Home", "domain": "home.local"},
    "servers": [{"name": "MAIL1", "version": "Version 8.3 (Build 83.6)", "storageGroups": [
      {"name": "First Storage Group", "databases": [{"kind": "mailbox", "name": "Mail",
        "mailboxes": [{"alias": "me", "displayName": "My Mail"}]}]},
      {"name": "Recovery Storage Group", "recovery": true, "databases": []}]}]})json");
  WriteFile(Lab() + "/mail/me/Inbox/1.eml", Message("One"));
  const ProgramRun run = Backup();
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string item = "Storage group not backed up:Recovery Storage Group (a recovery storage group).";
  EXPECT_NE(run.output.find("Skipped: 1\n  " + item + "\n"), std::string::npos) << run.output;
  const std::vector<std::string> texts = logs_.FrameTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), InfoLine(item.substr(0, item.size() - 1))), texts.end());
}

TEST_F(VqhostSummary, ItemsTheSelectionDoesNotTakeAreNotNamed) {
  WriteFile(Lab() + "/lab.json", LabJson(R"({"alias": "me", "displayName": "My Mail"},
                       {"alias": "room", "displayName": "Board Room", "type": "RoomMailbox"})"));
  WriteFile(Lab() + "/mail/me/Inbox/1.eml", Message("One"));
  WriteFile(Lab() + "/mail/room/Calendar/folder.json", "{}");
  const ProgramRun run = Backup("--select 'Mail/My Mail'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Skipped: 0\n"), std::string::npos) << run.output;
}

TEST_F(VqhostSummary, NamesEachFailedItem) {
  // Two mailboxes of one display name: the second cannot go into the image.
  WriteFile(Lab() + "/lab.json", LabJson(R"({"alias": "me", "displayName": "Twin"},
                                            {"alias": "you", "displayName": "Twin"})"));
  WriteFile(Lab() + "/mail/me/Inbox/1.eml", Message("One"));
  WriteFile(Lab() + "/mail/you/Inbox/2.eml", Message("Two"));
  const ProgramRun run = Backup();
  const std::string& out = run.output;
  EXPECT_NE(out.find("Failed: 1\n  Failed to backup Mailbox:Twin.Please change the display name of the mailbox:Twin"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Backed up: 1 mailbox, 1 folder, 1 message\n"), std::string::npos) << out;
  // The task ran to its end with a failed item.
  EXPECT_EQ(run.status, 3) << out;
  EXPECT_NE(out.find("The task completed with failed items: the image is finished and usable, but 1 item (named "
                     "above) could not be backed up.\n"),
            std::string::npos)
      << out;
}

TEST_F(VqhostSummary, FailedItemsAreNamedWithoutAConfiguredUserLog) {
  WriteFile(Lab() + "/lab.json", LabJson(R"json({"alias": "me", "displayName": "Twin"},
                                                {"alias": "you", "displayName": "Twin"})json"));
  WriteFile(Lab() + "/mail/me/Inbox/1.eml", Message("One"));
  WriteFile(Lab() + "/mail/you/Inbox/2.eml", Message("Two"));
  const std::string temp = folder_.Slashed() + "tmp";
  fs::create_directories(temp);
  // No user log named: the run uses a file of its own and removes it.
  const ProgramRun run = Backup("", "env -u VQ_USER_LOG TMPDIR=" + Quote(temp));
  EXPECT_NE(run.output.find("Failed: 1\n  Failed to backup Mailbox:Twin."), std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(VqhostSummary, LabThatCannotBeLoadedIsNamedWithItsOwnMessage) {
  struct Case {
    std::string labJson;
    std::string message;
  } cases[] = {
      // A field missing in lab.json.
      {R"json({"format": 1, "organisation": {"name": "Home", "domain": "home.local"}, "servers": [{"version": "Version 15.1 (Build 2507.6)"}]})json",
       "lab.json: servers[0].name: "},
      // A mailbox without its mail folder.
      {LabJson(R"({"alias": "me", "displayName": "My Mail"})"), "mail/me"},
  };
  for (const Case& c : cases) {
    fs::remove_all(Lab());
    WriteFile(Lab() + "/lab.json", c.labJson);
    const ProgramRun run = Backup();
    EXPECT_EQ(run.status, 255) << run.output;
    const std::string reason = "vqhost: the task failed: the lab " + Lab() + " cannot be loaded: " + c.message;
    EXPECT_NE(run.output.find(reason), std::string::npos) << reason << "\n" << run.output;
    EXPECT_EQ(run.output.find("refused the connection"), std::string::npos) << run.output;
    bool logged = false;
    for (const std::string& line : logs_.DiagLines())
      logged = logged || line.find("The lab " + Lab() + " cannot be loaded: " + c.message) != std::string::npos;
    EXPECT_TRUE(logged) << c.message;
  }
}

TEST_F(VqhostSummary, EncryptionThatDiffersFromTheChainsIsNamed) {
  WriteFile(Lab() + "/lab.json", LabJson(R"({"alias": "me", "displayName": "My Mail"})"));
  WriteFile(Lab() + "/mail/me/Inbox/1.eml", Message("One"));
  const std::string password = "VQ_TEST_PW=pw";
  ASSERT_EQ(Backup("--encrypt 1 --password-env VQ_TEST_PW", password).status, 0);
  const ProgramRun run = Backup("--encrypt 3 --password-env VQ_TEST_PW", password);
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_NE(run.output.find("the image is to be AES-256 (--encrypt 3), but the task's image chain in " + Images() +
                            " is AES-128 (--encrypt 1)"),
            std::string::npos)
      << run.output;
}

TEST(VqhostOptions, ImageFolderAndEncryptionAreCheckedBeforeAnythingIsLoaded) {
  vqtest::TestFolder folder;
  const std::string file = folder.Slashed() + "file";
  WriteFile(file, "x");
  struct Case {
    std::string args;
    std::string reason;
  } cases[] = {
      {"", "vqhost: --image is required"},
      {"--image " + folder.Slashed() + "missing/",
       "vqhost: the image folder " + folder.Slashed() + "missing/ does not exist"},
      {"--image " + file + "/", "vqhost: the image folder " + file + " is a file, not a folder"},
      // The superuser too cannot make files in /proc.
      {"--image /proc/", "vqhost: the image folder /proc/ is not writable"},
      {"--image " + folder.Slashed() + " --encrypt 4",
       "vqhost: --encrypt takes the encryption model 1 (AES-128), 2 (AES-192) or 3 (AES-256), not \"4\""},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Vqhost("", c.args + " --unattended --quiet");
    EXPECT_EQ(run.status, 9) << c.args << "\n" << run.output;
    EXPECT_EQ(run.output.rfind(c.reason, 0), 0u) << c.args << "\n" << run.output;
    EXPECT_EQ(run.output.find("Plug-in loaded"), std::string::npos) << run.output;
  }
}

TEST(VqhostOptions, HelpNamesEveryVariableItReadsAndEveryExitStatus) {
  const ProgramRun run = Vqhost("", "--help");
  ASSERT_EQ(run.status, 0);
  for (const char* text : {"VQ_IMAGE_PASSWORD", "VQ_ADMIN_PASSWORD", "VQ_LAB ", "VQ_LAB_SERVER", "VQ_LAB_STATE",
                           "VQ_DIAG_LOG", "VQ_USER_LOG", "\n  0    ", "\n  3    the task completed with failed items",
                           "\n  9    ", "\n  26   ", "\n  39   ", "\n  255  "})
    EXPECT_NE(run.output.find(text), std::string::npos) << text;
}

TEST(VqhostOutcome, EachOutcomeHasItsLineAndExitStatus) {
  struct Case {
    vq::ErrorCode code;
    size_t failed;
    int status;
    std::string line;
    bool newImage = true;
  } cases[] = {
      {0, 0, 0, "The task completed successfully."},
      {VQ_ERROR(vq::kModuleFrame, vq::kErrCompletedWithFailures), 2, 3,
       "The task completed with failed items: the image is finished and usable, but 2 items (named above) could "
       "not be backed up."},
      {VQ_ERROR(vq::kModuleFrame, vq::kErrCompletedWithFailures), 1, 3,
       "The task completed with failed items: nothing else changed since the base image, so no new image was made, "
       "but 1 item (named above) could not be backed up.",
       false},
      {VQ_ERROR(vq::kModuleFrame, vq::kErrCancelled), 0, 26, ""},
      {VQ_ERROR(vq::kModuleFrame, vq::kErrNoChange), 0, 39, ""},
      {VQ_ERROR(vq::kModuleFrame, 0x401), 0, 255, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExitStatusFor(c.code), c.status) << std::hex << c.code;
    EXPECT_EQ(CompletionText(c.code, c.failed, c.newImage), c.line) << std::hex << c.code;
  }
}

TEST(VqhostOutcome, EveryErrorKindOfTheErrorFileHasASentence) {
  // The kinds the plug-in can end a task with are those its error-message
  // file describes.
  std::ifstream in("../res/VQEMLib.ini");
  ASSERT_TRUE(in) << "the error-message file beside the binaries";
  bool inCodes = false;
  size_t kinds = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') inCodes = line.rfind("[CODE]", 0) == 0;
    const size_t equals = line.find('=');
    if (!inCodes || equals == std::string::npos) continue;
    const uint32_t kind = static_cast<uint32_t>(std::stoul(line.substr(0, equals), nullptr, 16));
    EXPECT_EQ(KindText(kind).rfind("error kind", 0), std::string::npos) << std::hex << kind;
    ++kinds;
  }
  EXPECT_GT(kinds, 0u);
}

TEST(VqhostSummaryText, SaysWhatTheHostCouldNotRead) {
  TaskSummary mapped;
  mapped.mappedImagePath = "X:\\Backups\\";
  mapped.userLogRead = true;
  EXPECT_EQ(SummaryText(mapped),
            "Summary:\nImage file: in X:\\Backups\\ (a path the plug-in maps; not read by the host)\n"
            "Duration: 0.00 s\nBacked up: unknown\nBytes written: unknown\nFailed: 0\nSkipped: 0\n");
  TaskSummary unread;
  unread.imageFile = "/img/a_0000.vqi";
  unread.durationMs = 61500;
  unread.bytesWritten = 4096;
  unread.filesWritten = 1;
  EXPECT_EQ(SummaryText(unread),
            "Summary:\nImage file: /img/a_0000.vqi\nDuration: 0:01:01\nBacked up: unknown (the image could not be "
            "read)\nBytes written: 4096 (1 image file)\nFailed and skipped items: unknown (the user log could not "
            "be read)\n");
}

TEST(VqhostUserLog, ItemsAreThoseOfTheTaskAndOfTheirKind) {
  const std::string mine = "{00000001-0000-0000-0000-000000000000}";
  const std::vector<std::string> lines = {
      "t\tInformation\tBegin\tFull\tcode=0x00000000\t" + mine + "\tA\tExchange Server backup started.",
      "t\tFailure\tOther\tFull\tcode=0x00000625\t" + mine + "\tA\tFailed to backup Mail:x.",
      "t\tInformation\tOther\tFull\tcode=0x00000000\t" + mine + "\tA\tMailbox not backed up:Room.",
      "t\tFailure\tOther\tFull\tcode=0x00000625\t{00000002-0000-0000-0000-000000000000}\tB\tFailed to backup Mail:y.",
      "t\tInformation\tEnd\tFull\tcode=0x00000000\t" + mine + "\tA\tExchange Server backup completed.",
  };
  const UserLogItems items = ItemsOfTask(lines, mine);
  EXPECT_EQ(items.failed, std::vector<std::string>{"Failed to backup Mail:x."});
  EXPECT_EQ(items.skipped, std::vector<std::string>{"Mailbox not backed up:Room."});
  const uint8_t id[16] = {1};
  EXPECT_EQ(UserLogTaskId(id), mine);
}

}  // namespace
