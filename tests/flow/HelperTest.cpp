// The backup helper's view of the command block: validity, the option
// flags and the steps the progress record counts.
#include <gtest/gtest.h>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/ExchangeBackupHelper.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"

namespace {

// Each test works on the process-wide CBackupCommonData from CSingletonT, because that is where
// the options and image path set by the helper's Configure can be read back. The object outlives
// the test, so SetUp and TearDown bracket every case with their own Init, BeginTask and Release.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed Init is fatal: GoogleTest then skips the test body but still runs TearDown.
    ASSERT_EQ(data_.Init(), 0u);
    data_.BeginTask();
  }
  void TearDown() override {
    data_.BeginTask();
    data_.Release();
  }
  CBackupCommonData& data_ = CSingletonT<CBackupCommonData>::Instance();
};

TEST_F(HelperTest, CheckOnOpticalMediaIsOffButStillCounted) {
  CCommandBlockBuilder block;
  block.SetImagePath(u"/img/");
  block.SetCheckImage(true);
  block.SetMediaType(32);
  CExchangeBackupHelper helper;
  ASSERT_EQ(helper.Configure(block.Data()), 0u);
  EXPECT_FALSE(data_.GetOptions().CheckImage());
  EXPECT_TRUE(data_.GetOptions().ReportSteps());
  EXPECT_FALSE(data_.GetOptions().Copy());
  EXPECT_FALSE(data_.GetOptions().Email());
  EXPECT_EQ(std::u16string(data_.GetImagePath()), u"/img/");
  helper.StartProgress();
  uint8_t record[600];
  CSingletonT<CProgressInfoEx>::Instance().CopyOut(record);
  // Three steps are counted although the check option reads false, and the percentage already
  // stands at 2 straight after StartProgress.
  EXPECT_EQ(vq::LoadU32(record, ProgressRecord::kSteps), 3u);
  EXPECT_EQ(vq::LoadU32(record, ProgressRecord::kPercent), 2u);
  EXPECT_EQ(vq::LoadU32(record, ProgressRecord::kState), ProgressRecord::kStateRunning);
}

TEST_F(HelperTest, ParametersThatAreRefused) {
  struct Case {
    const char* name;
    void (*arrange)(CCommandBlockBuilder*);
    size_t size;  // 0: the block's own size
  };
  const Case cases[] = {
      {"backup type 3", [](CCommandBlockBuilder* b) { b->SetBackupType(3); }, 0},
      {"empty image path", [](CCommandBlockBuilder* b) { b->SetImagePath(u""); }, 0},
      {"size of the header only", [](CCommandBlockBuilder*) {}, 184},
  };
  for (const Case& c : cases) {
    CCommandBlockBuilder block;
    // A usable path goes in first so that each case spoils one thing. The arrange function runs
    // afterwards and may overwrite it, as the empty path case does.
    block.SetImagePath(u"/img/");
    c.arrange(&block);
    CExchangeBackupHelper helper;
    EXPECT_EQ(vq::ErrorKind(helper.CheckParameters(block.Data(), c.size ? c.size : block.Size())),
              vq::kErrInvalidArgument)
        << c.name;
  }
  CExchangeBackupHelper helper;
  EXPECT_EQ(vq::ErrorKind(helper.CheckParameters(nullptr, 100)), vq::kErrInvalidArgument);
  EXPECT_EQ(vq::ErrorKind(helper.Configure(nullptr)), vq::kErrInvalidArgument);
  CCommandBlockBuilder good;
  good.SetImagePath(u"/img/");
  // The helper that has just refused two null blocks must still accept a good one.
  ASSERT_EQ(helper.Configure(good.Data()), 0u);
  EXPECT_EQ(helper.CheckParameters(good.Data(), good.Size()), 0u);
}

TEST_F(HelperTest, StepTextsOnlyWhenAttended) {
  CCommandBlockBuilder block;
  block.SetImagePath(u"/img/");
  block.SetUnattended(true);
  CExchangeBackupHelper helper;
  ASSERT_EQ(helper.Configure(block.Data()), 0u);
  EXPECT_FALSE(data_.GetOptions().ReportSteps());
  // Nothing is sent, so nothing can fail.
  EXPECT_EQ(helper.StepBegin(), 0u);
  // StepEnd is handed a failure here, yet 0 comes back: its result tells whether the text was
  // sent, not how the task ended.
  EXPECT_EQ(helper.StepEnd(vq::MakeError(1, vq::kModuleFrame, vq::kErrGeneral)), 0u);
}

}  // namespace
