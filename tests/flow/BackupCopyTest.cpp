// The backup copy step: the copy request handed to the Korrel module, the
// image path as the failure text shows it, and the step with the copy
// option on and off.
#include <gtest/gtest.h>

#include <filesystem>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/BackupCopyHandler.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/UserLogPtr.h"
#include "ExchangeBackup/UserLogWriter.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// The same id goes into the command block and into the header of the volume file the copy step is
// given, so the two agree.
const uint8_t kTask[16] = {0x5E, 0x5E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// The offset counts bytes but chars counts 16-bit units, so a 570-unit field at offset 0 ends at
// byte 1140. The 600-unit buffer has to stay longer than the widest field read here.
std::string FieldText(const uint8_t* bytes, size_t offset, size_t chars) {
  char16_t text[600];
  vq::ReadFieldText(bytes, offset, chars, text, 600);
  return Utf8(text);
}

TEST(BackupCopy, RequestLayout) {
  CCommandBlockBuilder block;
  block.SetTaskId(kTask);
  block.SetTaskName(u"Mail");
  block.SetAltTaskName(u"Nightly Mail");
  block.SetImagePath(u"/body/path/");
  block.SetCopyDestination(u"/copies/");
  block.SetMaxSpeedKb(512);
  block.Body()[6264] = 0xAB;  // further copy settings, passed through
  block.Body()[6264 + 583] = 0xCD;
  uint8_t request[KorrelCopyRequest::kSize];
  CBackupCopyHandler::BuildRequest(CCommandBody(block.Body()), u"/shared/path/", request);
  EXPECT_EQ(FieldText(request, 0, 570), "/copies/");
  EXPECT_EQ(vq::LoadU32(request, 1140), 512u);
  EXPECT_EQ(FieldText(request, 1144, 272), "/shared/path/");
  EXPECT_EQ(request[1688], 0xAB);
  EXPECT_EQ(request[1688 + 583], 0xCD);
  EXPECT_EQ(FieldText(request, 2272, 80), "Nightly Mail");
  EXPECT_EQ(0, std::memcmp(request + 2432, kTask, 16));
  // Without a shared image path the body's is used.
  CBackupCopyHandler::BuildRequest(CCommandBody(block.Body()), u"", request);
  EXPECT_EQ(FieldText(request, 1144, 272), "/body/path/");
}

// A cloud path loses what precedes the colon in a component, so "bucket:account" becomes
// "account", and keeps its file name. Another path is cut at its last separator, unless it already
// ends with one.
TEST(BackupCopy, DisplayPath) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"Cloud\\bucket:account\\Mail\\Mail_0000.vqi", "Cloud\\account\\Mail\\Mail_0000.vqi"},
      {u"CLOUD\\a:b\\c:d\\e", "CLOUD\\b\\d\\e"},
      {u"/backups/Mail/Mail_0000.vqi", "/backups/Mail"},
      {u"/backups/Mail/", "/backups/Mail/"},
  };
  for (const auto& c : cases) {
    char16_t out[260] = {};
    EXPECT_EQ(CBackupCopyHandler::DisplayPath(c.first, out, 260), 1);
    EXPECT_EQ(Utf8(out), c.second);
  }
  char16_t out[260];
  // Without a separator there is nothing to cut at and the result is 0; the buffer is not looked
  // at in that case.
  EXPECT_EQ(CBackupCopyHandler::DisplayPath(u"no-separator", out, 260), 0);
  // The prefix matches in either case but must be a whole component, which is why "Cloudy" fails.
  EXPECT_EQ(CBackupCopyHandler::IsCloudPath(u"cloud\\x"), 1);
  EXPECT_EQ(CBackupCopyHandler::IsCloudPath(u"Cloudy\\x"), 0);
  EXPECT_EQ(vq::ErrorKind(CBackupCopyHandler::CopyProgress(nullptr, 5)), vq::kErrInvalidArgument);
}

// The task state of a task with a copy destination, as the run sets it up.
class CopyStepTest : public ::testing::Test {
 protected:
  // BeginTask precedes the command block, image path and options because it starts a new task's
  // state; an option set before it could be lost. The copy option stays unset here, so a test that
  // wants the step to run turns it on itself.
  void SetUp() override {
    CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
    ASSERT_EQ(data.Init(), 0u);
    ASSERT_EQ(CSingletonT<CBackupCommonHelper>::Instance().LoadModules(), 1);
    korrel_ = StandInControl("Korrel");
    ASSERT_NE(korrel_, nullptr);
    korrel_->Reset();
    // Volume 0 has to exist on disk as a finished file, since the success test looks for its copy
    // in the destination folder.
    WriteVolumeFile(images_.Slashed(), "Mail_0000.vqi", kTask, 0, 0, 0, true, 777);
    block_.SetTaskId(kTask);
    block_.SetTaskName(u"Mail");
    block_.SetImagePath(images_.WideSlashed() + u"Mail_0000.vqi");
    block_.SetCopyDestination(copies_.WideSlashed());
    data.SetCallback(&HostRecorder::Callback, &host_);
    data.BeginTask();
    data.SetCommandBlock(block_.Data());
    data.SetImagePath((images_.WideSlashed() + u"Mail_0000.vqi").c_str());
    data.GetOptions().SetReportSteps(true);
    log_.reset(new UserLogWriter);
    log_->SetTask(block_.Data(), 61);
    // The log pointer gets a raw pointer, while log_ keeps the ownership.
    CSingletonT<CUserLogPtr>::Instance().Activate(log_.get());
  }
  // The log is deactivated before it is destroyed, or the singleton would keep a dangling pointer.
  // GoogleTest runs this even after a failed ASSERT in SetUp, hence the null check on korrel_.
  void TearDown() override {
    CSingletonT<CUserLogPtr>::Instance().Deactivate();
    log_.reset();
    CSingletonT<CBackupCommonData>::Instance().BeginTask();
    CSingletonT<CBackupCommonHelper>::Instance().ReleaseModules();
    CSingletonT<CBackupCommonData>::Instance().Release();
    if (korrel_ != nullptr) korrel_->Release();
  }

  LogCapture logs_;
  vqtest::TestFolder images_;
  vqtest::TestFolder copies_;
  CCommandBlockBuilder block_;
  HostRecorder host_;
  std::unique_ptr<UserLogWriter> log_;
  IStandInControl* korrel_ = nullptr;
};

// Step reporting is on in SetUp, so an empty step list means the step was skipped, not that its
// messages were muted.
TEST_F(CopyStepTest, OffDoesNothing) {
  EXPECT_EQ(CBackupCopyHandler().HandleBackupCopy(), 0u);
  EXPECT_TRUE(host_.steps.empty());
  EXPECT_TRUE(JournalLines(korrel_).empty());
  EXPECT_TRUE(logs_.UserLines().empty());
}

TEST_F(CopyStepTest, CopiesTheImageThroughKorrel) {
  CSingletonT<CBackupCommonData>::Instance().GetOptions().SetCopy(true);
  EXPECT_EQ(CBackupCopyHandler().HandleBackupCopy(), 0u);
  EXPECT_EQ(host_.StepLines(),
            (Lines{"Starting to transfer backup copy to FTP...", "Transfer backup copy to FTP completed."}));
  EXPECT_EQ(JournalLines(korrel_), (Lines{"CopyImage " + images_.Slashed() + "Mail_0000.vqi -> " + copies_.Slashed()}));
  EXPECT_TRUE(std::filesystem::exists(copies_.Slashed() + "Mail_0000.vqi"));
  const Lines user = logs_.UserLines();
  ASSERT_EQ(user.size(), 1u);
  EXPECT_NE(user[0].find("Information\tOther\tFull\tcode=0x00000000"), std::string::npos);
  EXPECT_NE(user[0].find("Send backup copy successfully."), std::string::npos);
}

// The refusal must come back unchanged from the handler and also reach the host and the user log.
TEST_F(CopyStepTest, FailureIsReportedWithBothPaths) {
  CSingletonT<CBackupCommonData>::Instance().GetOptions().SetCopy(true);
  const vq::ErrorCode refused = vq::MakeError(12, 0x3F, 0x105);
  korrel_->SetResult("CopyImage", refused);
  EXPECT_EQ(CBackupCopyHandler().HandleBackupCopy(), refused);
  // The image path names a file, so the message shows its folder without the closing slash, as in
  // DisplayPath. The destination is printed as configured, with its slash.
  std::string folder = images_.Slashed();
  folder.pop_back();
  const std::string text = "Failed to copy the image files from " + folder + " to " + copies_.Slashed() + ".";
  EXPECT_EQ(host_.StepLines(), (Lines{"Starting to transfer backup copy to FTP...", text}));
  const Lines user = logs_.UserLines();
  ASSERT_EQ(user.size(), 1u);
  // The code packs its three parts as 12 << 20, 0x3F << 12 and 0x105, which gives 0x00C3F105.
  EXPECT_NE(user[0].find("Failure\tOther\tFull\tcode=0x00C3F105"), std::string::npos) << user[0];
  EXPECT_NE(user[0].find(text), std::string::npos);
}

}  // namespace
