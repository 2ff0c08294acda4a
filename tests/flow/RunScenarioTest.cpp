// Whole tasks through the operation object's backup object: the sequence of
// diagnostic lines, step texts, user-log lines and sibling-module calls for
// each way a task can end. The Exchange side and the image are a scripted
// executer; the sibling modules are the stand-ins beside the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupStatInfo.h"
#include "ExchangeBackup/IBackupExecuter.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/NodeReport.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/VQBackup.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Privileges.h"
#include "Platform/Win32/ServiceControl.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// Goes into the command block and also into the image files the tests write, so that those files
// belong to the task that runs.
const uint8_t kTaskId[16] = {0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// What the scripted executer answers, and what it was asked.
struct Script {
  vq::ErrorCode read = 0;
  vq::ErrorCode create = 0;
  vq::ErrorCode walk = 0;
  std::string imageFolder;       // the walk writes a small finished image here
  bool walkPollsCancel = false;  // the walk ends with kind 26 when cancelled
  uint32_t mailboxes = 0;        // mailboxes the walk attempts and completes
  bool walkUntilCancel = false;  // the walk completes items until a cancel comes
  uint32_t failedMailboxes = 0;  // mailboxes the walk reports as failed
  Lines calls;
};
// The creator function takes no argument, so a scripted executer can reach its script only through
// this pointer. SetUp points it at the fixture's script before any task runs, and each method of
// the executer dereferences it unchecked.
Script* g_script = nullptr;

class ScriptedExecuter : public IBackupExecuter {
 public:
  vq::ErrorCode ReadAllBackupBasicData(uint8_t*) override { return Note("Read", g_script->read); }
  vq::ErrorCode CreateImageFile(uint8_t*) override { return Note("Create", g_script->create); }
  vq::ErrorCode HandleBackup() override {
    if (g_script->walkPollsCancel && CSingletonT<CBackupCommonData>::Instance().IsCancelled())
      return Note("Walk", VQ_ERROR(vq::kModuleFrame, vq::kErrCancelled));
    if (g_script->walkUntilCancel) {
      // A walk that only ends when the host cancels (bounded, so that a
      // lost cancel fails the test instead of hanging it).
      for (long i = 0; i < 50000000L; ++i) {
        if (CSingletonT<CBackupCommonData>::Instance().IsCancelled())
          return Note("Walk", VQ_ERROR(vq::kModuleFrame, vq::kErrCancelled));
        CSingletonT<CProgressInfoEx>::Instance().ItemDone();
        std::this_thread::yield();
      }
      return Note("Walk", 0);
    }
    for (uint32_t i = 0; i < g_script->mailboxes; ++i) {
      CSingletonT<CBackupStatInfo>::Instance().AddAttempted();
      CSingletonT<CBackupStatInfo>::Instance().AddCompleted();
    }
    for (uint32_t i = 0; i < g_script->failedMailboxes; ++i)
      CNodeReport::Report(CNodeReport::kMailbox, u"Carol", VQ_ERROR(vq::kModuleFrame, 0x624));
    if (g_script->walk == 0 && !g_script->imageFolder.empty()) {
      EXPECT_EQ(WriteSmallImage(g_script->imageFolder, "Mail_0000.vqi", kTaskId), 0u);
    }
    return Note("Walk", g_script->walk);
  }
  void ReleaseConnections() override { Note("Release", 0); }

 private:
  // Records the call whatever its result, so a failing step still appears in the list.
  static vq::ErrorCode Note(const char* call, vq::ErrorCode r) {
    g_script->calls.push_back(call);
    return r;
  }
};

IBackupExecuter* MakeScripted() { return new ScriptedExecuter; }

const char kHeader[] =
    "Task name: Mail\nBackup task type: Exchange Mail Full Backup\nCompress level: Normal\nThe image is not "
    "encrypted.";
const char kFailStep[] =
    "Failed to back up Exchange Server.\r\nProbable reasons:\r\n1, The Stores of some storage groups are all "
    "unmounted.\r\n2, If use cluster server, please use cluster management to set specified Storage group as "
    "Online state.\r\n3, Exchange Information Store service needed restart.";
const char kBegin[] = "Starting to back up Exchange Server...";

// A user-log line without its time stamp and task id:
// "<level> <kind> <type> <code> <text>".
std::string UserLine(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // On the last field tab is npos and the length far too large, which substr cuts to the rest of
    // the line. For "a\tb" the first turn yields "a" and moves start to 2, the second yields "b"
    // and leaves the loop. Two tabs in a row give an empty field, so positions do not shift.
    f.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // A line with too few fields comes back whole, so a wrong format shows up in the failed
  // comparison instead of being indexed out of range.
  if (f.size() < 8) return line;
  // Fields 0 and 5 are left out. An empty field 6 leaves a blank before the colon, which is why
  // ConfigureFails expects "code=... : Exchange Server".
  return f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[6] + ": " + f[7];
}

std::string Code(vq::ErrorCode code) {
  // Exactly large enough: "code=0x" takes 7 characters, the hexadecimal digits 8 and the
  // terminator 1.
  char text[16];
  snprintf(text, sizeof(text), "code=0x%08X", code);
  return text;
}

// The user log repeats the lines of kHeader with " | " where the step text has line breaks. The
// middle part is a std::string because two plain literals cannot be added with +.
const std::string kBeginLine = "Information Begin Full code=0x00000000 Mail: Exchange Server backup started. | " +
                               std::string("Task name: Mail | Backup task type: Exchange Mail Full Backup | ") +
                               "Compress level: Normal | The image is not encrypted.";

class RunScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The information store is the only service in the table. With an empty table the task logs
    // "Context is invalid", which would disturb the expected lines.
    vq::svc::SetServiceTable({Store()});
    // The creator is process-wide, so the old one is kept and put back in TearDown.
    previous_ = SetBackupExecuterCreator(&MakeScripted);
    g_script = &script_;
    dravix_ = StandInControl("Dravix");
    korrel_ = StandInControl("Korrel");
    // Fatal, because the pointers are used right below. TearDown runs even then, which is why it
    // tests both for null.
    ASSERT_NE(dravix_, nullptr);
    ASSERT_NE(korrel_, nullptr);
    // The tests compare complete journals, and ImageCheckFails scripts a result, so nothing may
    // remain from an earlier test.
    dravix_->Reset();
    korrel_->Reset();
    SYSTEMTIME t{};
    // This fixed time appears in the Success test as "Backup end time: 3/7/2024 12:05:00 PM".
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = 12;
    t.wMinute = 5;
    clock_.SetLocalTime(t);

    block_.SetTaskId(kTaskId);
    block_.SetTaskName(u"Mail");
    block_.SetTaskOrigin(14);
    // A task rewrites this path inside the block, so a test that runs the block twice has to set
    // it again in between.
    block_.SetImagePath(images_.WideSlashed());
    block_.SetCompression(2);
    block_.SetEmail(u"admin@example.org");
    CFilterBlockBuilder filter;
    filter.AddPath(u"*");
    // Held by the fixture because AddFilter receives a bare pointer; the bytes stay valid for as
    // long as any backup object in a test.
    filter_ = filter.Build();
  }

  void TearDown() override {
    // Goes back before the script pointer is cleared, so no scripted executer can be created
    // without a script.
    SetBackupExecuterCreator(previous_);
    g_script = nullptr;
    vq::svc::ResetServiceTable();
    if (dravix_ != nullptr) dravix_->Release();
    if (korrel_ != nullptr) korrel_->Release();
  }

  static vq::svc::ServiceEntry Store() {
    vq::svc::ServiceEntry e;
    e.name = u"MSExchangeIS";
    return e;
  }

  // One call is the full life of an operation object. Callback and filter are handed over before
  // the task starts, because Run refuses to work without them, and the e-mail text and progress
  // record are copied out before the object is destroyed.
  vq::ErrorCode Run() {
    CVQBackup backup(10);
    EXPECT_TRUE(backup.IsStarted());
    EXPECT_EQ(backup.SetCallBack(&HostRecorder::Callback, &host_), 0u);
    EXPECT_EQ(backup.AddFilter(filter_.data()), 0u);
    const vq::ErrorCode r = backup.Run(block_.Data(), static_cast<DWORD>(block_.Size()));
    // The size is passed in bytes: 4096 UTF-16 units make 8192.
    DWORD size = sizeof(email_);
    vq::ErrorCode error = 0;
    // Ensures a terminated string even if no text is written, since the result of GetEmailText is
    // not looked at.
    email_[0] = 0;
    backup.GetEmailText(email_, &size, &error, 1);
    backup.GetProgress(progress_);
    return r;
  }

  Lines UserLines() const {
    Lines lines;
    for (const std::string& line : logs_.UserLines()) lines.push_back(UserLine(line));
    return lines;
  }

  LogCapture logs_;
  vqtest::TestFolder images_;
  CVqManualClock clock_;
  // Declared after clock_, so it is constructed with a live clock and destroyed before it.
  CVqClockOverride useClock_{&clock_};
  Script script_;
  BackupExecuterCreator previous_ = nullptr;
  IStandInControl* dravix_ = nullptr;
  IStandInControl* korrel_ = nullptr;
  CCommandBlockBuilder block_;
  std::vector<uint8_t> filter_;
  HostRecorder host_;
  char16_t email_[4096];
  uint8_t progress_[600];
};

TEST_F(RunScenarioTest, ConfigureFails) {
  block_.SetHeaderLength(static_cast<uint32_t>(block_.Size()));  // a block without a body
  const vq::ErrorCode r = Run();
  EXPECT_EQ(vq::ErrorKind(r), vq::kErrInvalidArgument);
  EXPECT_EQ(logs_.FrameTexts(), (Lines{InfoLine("Start"), ErrorLine("Configure Fail", r), InfoLine("Fail")}));
  EXPECT_TRUE(host_.StepLines().empty());
  // The end line of a task that never reached its preparation names no task.
  EXPECT_EQ(UserLines(), (Lines{"Information End Type? " + Code(r) + " : Exchange Server backup failed."}));
  // Registering the callbacks is all that has happened by now: no path was resolved and no task
  // set up, so there is no failed task to report to the module either.
  EXPECT_EQ(JournalOps(dravix_), (Lines{"RegisterMessageCallback", "RegisterTickCallback"}));
  // The connections are released although nothing was ever read.
  EXPECT_EQ(script_.calls, (Lines{"Release"}));
  EXPECT_EQ(vq::LoadU32(progress_, ProgressRecord::kState), ProgressRecord::kStateEnded);
  EXPECT_EQ(vq::LoadU32(progress_, ProgressRecord::kResult), r);
}

TEST_F(RunScenarioTest, PrepareFails) {
  script_.read = vq::MakeError(300, vq::kModuleFrame, 0x401);
  const vq::ErrorCode r = Run();
  EXPECT_EQ(r, script_.read);
  EXPECT_EQ(logs_.FrameTexts(), (Lines{InfoLine("Start"), ErrorLine("ReadAllBackupBasicData Fail", r),
                                       ErrorLine("Prepare Backup Fail", r), InfoLine("Fail")}));
  EXPECT_EQ(host_.StepLines(), (Lines{kBegin, kHeader, kFailStep}));
  EXPECT_EQ(UserLines(),
            (Lines{kBeginLine, "Information End Full " + Code(r) + " Mail: Exchange Server backup failed."}));
  // A failed preparation ends with the failure flag clear: no after-failure call.
  EXPECT_EQ(JournalOps(dravix_),
            (Lines{"RegisterMessageCallback", "RegisterTickCallback", "ResolveImagePath", "SetupTask"}));
  EXPECT_EQ(script_.calls, (Lines{"Read", "Release"}));
  const std::string email = Utf8(email_);
  EXPECT_NE(email.find("Bakup Status:Failure"), std::string::npos);
  EXPECT_NE(email.find("Detailed information:"), std::string::npos);
}

TEST_F(RunScenarioTest, WalkFails) {
  script_.walk = vq::MakeError(301, vq::kModuleFrame, 0x480);
  const vq::ErrorCode r = Run();
  EXPECT_EQ(r, script_.walk);
  EXPECT_EQ(logs_.FrameTexts(),
            (Lines{InfoLine("Start"), InfoLine("Backup......"), ErrorLine("Handle Backup Fail", r), InfoLine("Fail")}));
  EXPECT_EQ(host_.StepLines(), (Lines{kBegin, kHeader, kFailStep}));
  EXPECT_EQ(UserLines(),
            (Lines{kBeginLine, "Information End Full " + Code(r) + " Mail: Exchange Server backup failed."}));
  EXPECT_EQ(JournalOps(dravix_), (Lines{"RegisterMessageCallback", "RegisterTickCallback", "ResolveImagePath",
                                        "SetupTask", "OnTaskFailed"}));
  EXPECT_EQ(script_.calls, (Lines{"Read", "Create", "Walk", "Release"}));
}

TEST_F(RunScenarioTest, NothingChanged) {
  block_.SetCheckImage(true);
  script_.walk = vq::MakeError(302, vq::kModuleImage, vq::kErrNoChange);
  // The chain the unchanged backup was compared with.
  const std::string base = WriteVolumeFile(images_.Slashed(), "Mail_0000.vqi", kTaskId, 0, 0, 0, true);
  block_.SetBackupType(1);
  const vq::ErrorCode r = Run();
  EXPECT_TRUE(std::filesystem::exists(base));  // the after-failure call deletes nothing
  EXPECT_EQ(r, script_.walk);
  EXPECT_EQ(logs_.FrameTexts(),
            (Lines{InfoLine("Start"), InfoLine("Backup......"), InfoLine("No modification, no backup needed.")}));
  const Lines steps = host_.StepLines();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_NE(steps[1].find("Backup task type: Exchange Mail Incremental Backup"), std::string::npos);
  EXPECT_EQ(steps[2], "Exchange Server backup completed:No modification, no backup needed.");
  const Lines user = UserLines();
  ASSERT_EQ(user.size(), 2u);
  EXPECT_EQ(user[0].rfind("Information Begin Incremental ", 0), 0u);
  EXPECT_EQ(user[1],
            "Information End Incremental code=0x00000000 Mail: Exchange Server backup completed: No "
            "modification, no backup needed.");
  // The image check is skipped; the after-failure call is made.
  EXPECT_EQ(JournalOps(dravix_), (Lines{"RegisterMessageCallback", "RegisterTickCallback", "ListImageFiles",
                                        "ResolveImagePath", "SetupTask", "SetIncrementalBase", "OnTaskFailed"}));
  const std::string email = Utf8(email_);
  EXPECT_NE(email.find("Bakup Status:Failure\r\n"), std::string::npos);
  EXPECT_NE(email.find("Backup Results:No modification, no backup needed.\r\n"), std::string::npos);
  EXPECT_EQ(email.find("Detailed information:"), std::string::npos);
}

TEST_F(RunScenarioTest, ImageCheckFails) {
  block_.SetCheckImage(true);
  const vq::ErrorCode check = vq::MakeError(303, 0x3A, vq::kErrCodec);
  dravix_->SetResult("CheckImage", check);
  const vq::ErrorCode r = Run();
  EXPECT_EQ(r, check);
  EXPECT_EQ(logs_.FrameTexts(), (Lines{InfoLine("Start"), InfoLine("Backup......"),
                                       ErrorLine("Check Image Files Fail", r), InfoLine("Fail")}));
  EXPECT_EQ(host_.StepLines(),
            (Lines{kBegin, kHeader, "Starting to check backup image...", "Incorrect image file.", kFailStep}));
  EXPECT_EQ(UserLines(), (Lines{kBeginLine, "Failure Other Full " + Code(r) + " Mail: Failed to check image file.",
                                "Information End Full " + Code(r) + " Mail: Exchange Server backup failed."}));
  EXPECT_EQ(JournalOps(dravix_), (Lines{"RegisterMessageCallback", "RegisterTickCallback", "ResolveImagePath",
                                        "SetupTask", "CheckImage", "OnTaskFailed"}));
}

TEST_F(RunScenarioTest, Success) {
  block_.SetCheckImage(true);
  block_.SetCompression(3);
  script_.imageFolder = images_.Slashed();
  const vq::ErrorCode r = Run();
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(logs_.FrameTexts(),
            (Lines{InfoLine("Start"), "[LZ4]LZ4#", InfoLine("Backup......"), InfoLine("End Successfully")}));
  EXPECT_EQ(host_.StepLines(), (Lines{kBegin, kHeader, "Starting to check backup image...", "Correct image file.",
                                      "Backup end time: 3/7/2024 12:05:00 PM", "Exchange Server backup completed."}));
  ASSERT_EQ(host_.folders.size(), 1u);
  EXPECT_EQ(Utf8(host_.folders[0]), images_.Slashed());
  EXPECT_EQ(UserLines(), (Lines{kBeginLine,
                                "Information End Full code=0x00000000 Mail: Exchange Server backup "
                                "completed successfully."}));
  EXPECT_EQ(JournalOps(dravix_), (Lines{"RegisterMessageCallback", "RegisterTickCallback", "ResolveImagePath",
                                        "SetupTask", "CheckImage", "ListImageFiles", "ListImageFiles"}));
  EXPECT_TRUE(JournalOps(korrel_).empty());  // no task of this backup carries a copy step
  EXPECT_EQ(script_.calls, (Lines{"Read", "Create", "Walk", "Release"}));
  std::string folder = images_.Slashed();
  folder.pop_back();
  const std::string email = Utf8(email_);
  SCOPED_TRACE(email);
  EXPECT_NE(email.find("Bakup Status:Success\r\n"), std::string::npos);
  const uintmax_t size = std::filesystem::file_size(images_.Slashed() + "Mail_0000.vqi");
  ASSERT_TRUE(size >= 1024u && size < 1024u * 1024u);  // reported in K between 1 KiB and 1 MiB
  char sizeText[32];
  std::snprintf(sizeText, sizeof(sizeText), "%.2fK", static_cast<double>(size) / 1024.0);
  EXPECT_NE(email.find("Image saved location:" + folder +
                       ".\r\nImage file name:Mail_0000.vqi.\r\n"
                       "Image file size:" +
                       sizeText + ".\r\n"),
            std::string::npos);
  EXPECT_EQ(vq::LoadU32(progress_, ProgressRecord::kPercent), 100u);
}

// A walk that reported a failed item and finished its image: the task
// completes with failed items, checks its image and ends as a success does,
// without the after-failure call, in texts of its own.
TEST_F(RunScenarioTest, CompletedWithFailedItems) {
  block_.SetCheckImage(true);
  script_.imageFolder = images_.Slashed();
  script_.mailboxes = 2;
  script_.failedMailboxes = 1;
  const vq::ErrorCode r = Run();
  EXPECT_EQ(vq::ErrorKind(r), vq::kErrCompletedWithFailures);
  EXPECT_EQ(vq::ErrorModule(r), vq::kModuleFrame);
  EXPECT_EQ(logs_.FrameTexts(),
            (Lines{InfoLine("Start"), InfoLine("Backup......"), InfoLine("End with failed items")}));
  EXPECT_EQ(host_.StepLines(),
            (Lines{kBegin, kHeader, "Failed to backup Mailbox:Carol.", "Starting to check backup image...",
                   "Correct image file.", "Backup end time: 3/7/2024 12:05:00 PM",
                   "Exchange Server backup completed with failed items; each is named in the log."}));
  EXPECT_EQ(host_.folders.size(), 1u);
  const Lines user = UserLines();
  ASSERT_EQ(user.size(), 3u) << ::testing::PrintToString(user);
  EXPECT_EQ(user[1].rfind("Failure Other Full ", 0), 0u) << user[1];
  EXPECT_NE(user[1].find("Failed to backup Mailbox:Carol."), std::string::npos) << user[1];
  EXPECT_EQ(user[2], "Information End Full " + Code(r) + " Mail: Exchange Server backup completed with failed items.");
  EXPECT_EQ(JournalOps(dravix_), (Lines{"RegisterMessageCallback", "RegisterTickCallback", "ResolveImagePath",
                                        "SetupTask", "CheckImage", "ListImageFiles", "ListImageFiles"}));
  EXPECT_EQ(script_.calls, (Lines{"Read", "Create", "Walk", "Release"}));
  const std::string email = Utf8(email_);
  SCOPED_TRACE(email);
  EXPECT_NE(email.find("Bakup Status:Completed with failed items\r\n"), std::string::npos);
  EXPECT_NE(email.find("Backup Results:2 mailboxes were backed up successfully.\r\n"), std::string::npos);
  EXPECT_NE(email.find("Image file name:Mail_0000.vqi.\r\n"), std::string::npos);
  EXPECT_NE(email.find("Detailed information:"), std::string::npos);
  EXPECT_EQ(vq::LoadU32(progress_, ProgressRecord::kResult), r);

  // The next task counts only its own failed items.
  block_.SetImagePath(images_.WideSlashed());
  script_.failedMailboxes = 0;
  EXPECT_EQ(Run(), 0u);
}

// Failed items and nothing else changed since the base: the failed items
// are not hidden behind "nothing changed"; the image side stays that of an
// unchanged backup (no check, the after-failure call).
TEST_F(RunScenarioTest, FailedItemsWinOverNothingChanged) {
  block_.SetCheckImage(true);
  script_.walk = vq::MakeError(302, vq::kModuleImage, vq::kErrNoChange);
  script_.failedMailboxes = 1;
  WriteVolumeFile(images_.Slashed(), "Mail_0000.vqi", kTaskId, 0, 0, 0, true);
  block_.SetBackupType(1);
  const vq::ErrorCode r = Run();
  EXPECT_EQ(vq::ErrorKind(r), vq::kErrCompletedWithFailures);
  EXPECT_EQ(logs_.FrameTexts().back(), InfoLine("End with failed items"));
  EXPECT_EQ(host_.StepLines().back(), "Exchange Server backup completed with failed items; each is named in the log.");
  EXPECT_EQ(UserLines().back(),
            "Information End Incremental " + Code(r) + " Mail: Exchange Server backup completed with failed items.");
  EXPECT_EQ(JournalOps(dravix_),
            (Lines{"RegisterMessageCallback", "RegisterTickCallback", "ListImageFiles", "ResolveImagePath", "SetupTask",
                   "SetIncrementalBase", "OnTaskFailed", "ListImageFiles", "ListImageFiles"}));
  EXPECT_NE(Utf8(email_).find("Bakup Status:Completed with failed items\r\n"), std::string::npos);
}

TEST_F(RunScenarioTest, MissingInformationStoreIsLoggedAndTheTaskGoesOn) {
  vq::svc::SetServiceTable({});
  const vq::ErrorCode r = Run();
  EXPECT_EQ(r, 0u);
  const Lines texts = logs_.FrameTexts();
  ASSERT_GE(texts.size(), 2u);
  // Follows directly after "Start", so the service is looked at before the backup itself begins.
  EXPECT_EQ(texts[1], ErrorLine("Context is invalid"));
  EXPECT_EQ(texts.back(), InfoLine("End Successfully"));
}

TEST_F(RunScenarioTest, FallBackToFullIsWhatTheUserLogRecords) {
  block_.SetBackupType(1);  // incremental, but the folder holds no base
  block_.SetUnattended(true);
  const vq::ErrorCode r = Run();
  EXPECT_EQ(r, 0u);
  const Lines lines = UserLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Information Begin Full ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Information End Full ", 0), 0u) << lines[1];
  EXPECT_TRUE(host_.StepLines().empty());  // unattended: no step texts
  EXPECT_EQ(block_.Body()[9117], 0);
  // The check option is off: the Dravix module is not asked to check.
  const Lines ops = JournalOps(dravix_);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "CheckImage"), 0);
}

TEST_F(RunScenarioTest, EachTaskReportsItsOwnMailboxes) {
  script_.mailboxes = 1;
  // The mailbox counters live in a process-wide object. If they were not cleared between tasks,
  // the second e-mail would report 2 mailboxes instead of 1.
  for (int task = 0; task < 2; ++task) {
    SCOPED_TRACE(task);
    block_.SetImagePath(images_.WideSlashed());  // the previous task rewrote it
    ASSERT_EQ(Run(), 0u);
    const std::string email = Utf8(email_);
    EXPECT_NE(email.find("What to backup:1 Mailbox.\r\n"), std::string::npos) << email;
    EXPECT_NE(email.find("Backup Results:1 mailbox was backed up successfully.\r\n"), std::string::npos) << email;
  }
}

TEST_F(RunScenarioTest, HostThreadPollsAndCancelsWhileTheTaskRuns) {
  script_.walkUntilCancel = true;
  CVQBackup backup(10);
  ASSERT_EQ(backup.SetCallBack(&HostRecorder::Callback, &host_), 0u);
  ASSERT_EQ(backup.AddFilter(filter_.data()), 0u);
  std::atomic<bool> ran{false};
  std::atomic<uint32_t> falls{0}, badMagic{0};
  std::thread host([&] {
    uint32_t previous = 0;
    bool cancelled = false;
    while (!ran.load()) {
      uint8_t record[ProgressRecord::kSize];
      EXPECT_EQ(backup.GetProgress(record), 0u);
      if (vq::LoadU32(record, ProgressRecord::kMagic) != ProgressRecord::kMagicValue) ++badMagic;
      const uint32_t percent = vq::LoadU32(record, ProgressRecord::kPercent);
      const bool running = vq::LoadU32(record, ProgressRecord::kState) == ProgressRecord::kStateRunning;
      if (running && percent < previous) ++falls;
      if (running) previous = percent;
      // Cancel once the task's progress runs.
      if (!cancelled && running) cancelled = backup.Cancel(0) == 0;
      std::this_thread::yield();
    }
  });
  const vq::ErrorCode r = backup.Run(block_.Data(), static_cast<DWORD>(block_.Size()));
  ran = true;
  host.join();
  EXPECT_EQ(vq::ErrorKind(r), vq::kErrCancelled);
  EXPECT_EQ(falls.load(), 0u);
  EXPECT_EQ(badMagic.load(), 0u);
  // A cancel that arrives while connecting is seen before the image is made.
  EXPECT_TRUE(script_.calls == (Lines{"Read", "Create", "Walk", "Release"}) ||
              script_.calls == (Lines{"Read", "Release"}))
      << ::testing::PrintToString(script_.calls);
}

TEST_F(RunScenarioTest, CancelBeforeRunStopsTheWalkAtItsFirstTest) {
  script_.walkPollsCancel = true;
  CVQBackup backup(10);
  ASSERT_EQ(backup.SetCallBack(&HostRecorder::Callback, &host_), 0u);
  ASSERT_EQ(backup.AddFilter(filter_.data()), 0u);
  // Sent before the task exists, so starting a task must not discard a cancel that is already
  // pending.
  ASSERT_EQ(backup.Cancel(0), 0u);
  const vq::ErrorCode r = backup.Run(block_.Data(), static_cast<DWORD>(block_.Size()));
  EXPECT_EQ(vq::ErrorKind(r), vq::kErrCancelled);
  EXPECT_EQ(host_.StepLines().back(), kFailStep);  // a cancel is reported with the probable reasons
  // The cancel belonged to that task: the next one runs.
  EXPECT_FALSE(CSingletonT<CBackupCommonData>::Instance().IsCancelled());
  block_.SetImagePath(images_.WideSlashed());  // the task rewrote it
  // The script still polls for a cancel, so success here shows that the flag was down when the
  // second walk began. Callback and filter are not handed over again: the object keeps them from
  // one run to the next.
  EXPECT_EQ(backup.Run(block_.Data(), static_cast<DWORD>(block_.Size())), 0u);
}

TEST(RunRefusals, HostMustHandOverCallbackAndFilter) {
  LogCapture logs;
  CCommandBlockBuilder block;
  CFilterBlockBuilder filterBuilder;
  filterBuilder.AddPath(u"*");
  std::vector<uint8_t> filter = filterBuilder.Build();
  HostRecorder host;
  {
    CVQBackup backup(10);
    EXPECT_EQ(vq::ErrorKind(backup.SetCallBack(nullptr, &host)), vq::kErrInvalidArgument);
    EXPECT_EQ(backup.SetCallBack(&HostRecorder::Callback, &host), 0u);
    EXPECT_EQ(vq::ErrorKind(backup.Run(block.Data(), static_cast<DWORD>(block.Size()))), vq::kErrGeneral);
  }
  EXPECT_EQ(logs.FrameTexts(),
            (Lines{InfoLine("Start"), ErrorLine("AddFilter must be done"), ErrorLine("Base Context Checker Fail")}));
}

TEST(RunRefusals, FilterWithoutCallback) {
  CCommandBlockBuilder block;
  CFilterBlockBuilder filterBuilder;
  filterBuilder.AddPath(u"*");
  std::vector<uint8_t> filter = filterBuilder.Build();
  {
    // An earlier operation object of the process whose host context is gone
    // with it: the next object must not call that callback.
    HostRecorder gone;
    CVQBackup earlier(10);
    ASSERT_EQ(earlier.SetCallBack(&HostRecorder::Callback, &gone), 0u);
  }
  LogCapture logs;
  {
    CVQBackup backup(10);
    EXPECT_EQ(backup.AddFilter(filter.data()), 0u);
    EXPECT_EQ(vq::ErrorKind(backup.Run(block.Data(), static_cast<DWORD>(block.Size()))), vq::kErrGeneral);
  }
  EXPECT_EQ(logs.FrameTexts(),
            (Lines{InfoLine("Start"), ErrorLine("SetCallBack must be done"), ErrorLine("Base Context Checker Fail")}));
}

TEST(RunRefusals, FilterBlockBounds) {
  CVQBackup backup(10);
  uint8_t filter[64] = {};
  EXPECT_EQ(vq::ErrorKind(backup.AddFilter(nullptr)), vq::kErrInvalidArgument);
  // The length at offset 4 covers the header, the one at offset 8 the whole block. 55 is one byte
  // short of the smallest header, although the total of 64 would do.
  vq::StoreU32(filter, 4, 55);
  vq::StoreU32(filter, 8, 64);
  EXPECT_EQ(vq::ErrorKind(backup.AddFilter(filter)), vq::kErrInvalidArgument);
  vq::StoreU32(filter, 4, 56);
  // The header is long enough now, but a total of 56 leaves no byte behind it.
  vq::StoreU32(filter, 8, 56);
  EXPECT_EQ(vq::ErrorKind(backup.AddFilter(filter)), vq::kErrInvalidArgument);
  vq::StoreU32(filter, 8, 57);  // header 56, total 57: accepted
  EXPECT_EQ(backup.AddFilter(filter), 0u);
  DWORD size = 0;
  vq::ErrorCode error = 0;
  // The call itself succeeds and the refusal arrives through the error argument, so a caller has
  // to look at both. The fixture passes 1 as the last argument; 2 is not supported.
  EXPECT_EQ(backup.GetEmailText(nullptr, &size, &error, 2), 0u);
  EXPECT_EQ(vq::ErrorKind(error), vq::kErrNotSupported);
  EXPECT_EQ(vq::ErrorKind(backup.GetProgress(nullptr)), vq::kErrInvalidArgument);
}

TEST(Privileges, RefusedPrivilegesAreLoggedAndTheStartUpGoesOn) {
  LogCapture logs;
  vq::priv::ResetPrivileges();
  vq::priv::SetPrivilegeFailure(vq::priv::Failure::kNotAssigned);
  {
    CVQBackup backup(10);
    EXPECT_TRUE(backup.IsStarted());
  }
  // Both privileges are attempted, restore first: the first refusal does not stop the second
  // attempt, and the object still counts as started.
  EXPECT_EQ(logs.FrameTexts(),
            (Lines{ErrorLine("Enable Restore Privilege Fail"), ErrorLine("Enable Backup Privilege Fail")}));
  // Lifts the simulated refusal so that the next object can obtain its privileges.
  vq::priv::ResetPrivileges();
  {
    CVQBackup backup(10);
    EXPECT_TRUE(vq::priv::IsPrivilegeEnabled(u"SeBackupPrivilege"));
    EXPECT_TRUE(vq::priv::IsPrivilegeEnabled(u"SeRestorePrivilege"));
  }
  // The privileges last only as long as the object: its destructor must disable both and close
  // every token it opened.
  EXPECT_FALSE(vq::priv::IsPrivilegeEnabled(u"SeBackupPrivilege"));
  EXPECT_FALSE(vq::priv::IsPrivilegeEnabled(u"SeRestorePrivilege"));
  EXPECT_EQ(vq::priv::OpenTokenCount(), 0);
}

TEST(Factory, TaskKinds) {
  struct Case {
    DWORD kind;
    uint32_t resultKind;
  };
  // Of the kinds listed only 10 yields a flow. The others fall into two groups, refused with error
  // kind 6 or 9, and a refusal must leave no flow behind.
  const Case cases[] = {{10, 0}, {1, 6}, {4, 6}, {8, 6}, {11, 6}, {13, 6}, {18, 6}, {2, 9}, {99, 9}};
  for (const Case& c : cases) {
    // A new factory for each case, so that the flow from kind 10 cannot be mistaken for the result
    // of a later one.
    CBackupFactory factory;
    EXPECT_EQ(vq::ErrorKind(factory.Create(c.kind)), c.resultKind) << c.kind;
    EXPECT_EQ(factory.GetFlow() != nullptr, c.resultKind == 0);
  }
  CVQBackup notStarted(0);
  // The constructor does not report a refused kind itself; the host learns of it from IsStarted,
  // and later calls such as Cancel return an error.
  EXPECT_FALSE(notStarted.IsStarted());
  EXPECT_EQ(vq::ErrorKind(notStarted.Cancel(0)), vq::kErrGeneral);
}

}  // namespace
