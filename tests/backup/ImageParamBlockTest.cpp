// The image parameter block that the backup fills from the command body.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/ImageParamBuilder.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/LeBytes.h"

namespace {

// Checks the builder that turns a command body into the fixed-layout block read by the image
// engine. The fixture fills the body with recognisable values, Build converts it together with a
// version text, a layout number and a time, and the tests read the block back at literal byte
// offsets. Those offsets pin the layout itself, so moving a field fails here even if writer and
// reader move together. Tests change body_ and call Build again on the same block.
class BodyFixture : public ::testing::Test {
 protected:
  // The block starts as 0xAB bytes, so each zero found later must have been written by the
  // builder.
  BodyFixture() : body_(CommandBodyField::kMinSize, 0), block_(ImageParam::kSize, 0xAB) {
    CCommandBody view(body_.data());
    for (size_t i = 0; i < 16; ++i) body_[i] = static_cast<uint8_t>(0x10 + i);
    vq::WriteFieldText(body_.data(), CommandBodyField::kTaskName, 80, u"Task");
    body_[CommandBodyField::kMediaType] = 32;
    body_[CommandBodyField::kBackupType] = 2;
    body_[CommandBodyField::kCompression] = 7;
    body_[CommandBodyField::kEncryption] = 3;
    body_[CommandBodyField::kUnattended] = 0;
    // The top bit is set on purpose: sign extension to 64 bits would give 0xFFFFFFFFFFFFFFF0 and
    // fail the check.
    vq::StoreU32(body_.data(), CommandBodyField::kMaxFileSizeMb, 0xFFFFFFF0u);
    vq::StoreU32(body_.data(), CommandBodyField::kMaxSpeedKb, 4096);
    vq::WriteFieldText(body_.data(), CommandBodyField::kPassword, 64, u"pw");
    vq::WriteFieldText(body_.data(), CommandBodyField::kImageParamText, 1024, u"description");
    view.SetImagePath(u"/images/");
    // SYSTEMTIME puts the weekday third, before the day: 6 is Saturday and 26 the day of the
    // month.
    time_ = SYSTEMTIME{2026, 12, 6, 26, 13, 5, 9, 0};
  }

  vq::ErrorCode Build(uint32_t layout, const char16_t* version = u"Version 15.1 (Build 2507.6)") {
    return BuildImageParamBlock(body_.data(), version, layout, time_, block_.data());
  }

  std::vector<uint8_t> body_;
  std::vector<uint8_t> block_;
  SYSTEMTIME time_{};
};

TEST_F(BodyFixture, FieldsComeFromTheBodyAtTheirOffsets) {
  ASSERT_EQ(Build(kLayoutDatabases), 0u);
  const uint8_t* b = block_.data();
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(std::memcmp(b + 4, body_.data(), 16), 0);
  EXPECT_EQ(vq::LoadU32(b, 20), 0xFFFFFFFFu);
  EXPECT_EQ(vq::LoadU16(b, 24), 2026);
  // The year fills bytes 24 and 25 and these six end at 31, right before the 64-bit size at 32.
  // The weekday moves to the end.
  const uint8_t time[] = {12, 26, 13, 5, 9, 6};  // month, day, hour, minute, second, weekday
  EXPECT_EQ(std::memcmp(b + 26, time, sizeof(time)), 0);
  // A 32-bit size widened: the upper half stays 0.
  EXPECT_EQ(vq::LoadU64(b, 32), 0xFFFFFFF0ull);
  EXPECT_EQ(vq::LoadU32(b, 40), 4096u);
  // The flag is inverted on its way: unattended 0 in the body becomes 1 here.
  EXPECT_EQ(vq::LoadU32(b, 44), 1u);
  EXPECT_EQ(vq::LoadU32(b, 48), 32u);
  EXPECT_EQ(vq::LoadU32(b, 52), 0u);
  // Text lengths count 16-bit units, so 260 units take 520 bytes and end at 576, where the two
  // layout words begin. Likewise the password runs from 584 to 712 and the task name from there to
  // 872.
  EXPECT_EQ(vq::LoadFieldText(b, 56, 260), u"Version 15.1 (Build 2507.6)");
  EXPECT_EQ(vq::LoadFieldText(b, 584, 64), u"pw");
  EXPECT_EQ(vq::LoadFieldText(b, 712, 80), u"Task");
  EXPECT_EQ(vq::LoadFieldText(b, 872, 1024), u"description");
  EXPECT_EQ(vq::LoadFieldText(b, 2920, 260), u"/images/");
  EXPECT_EQ(vq::LoadU32(b, 3440), 0u);

  // The block is one the image engine reads back as it was meant.
  const ImageParam param = ImageParam::Load(b);
  EXPECT_EQ(param.nBackupMode, 2);
  EXPECT_EQ(param.nMaxImgFileSize, 0xFFFFFFF0ull);
  EXPECT_EQ(std::u16string(param.Storage.szPath), u"/images/");
}

TEST_F(BodyFixture, LayoutWordsAndUnattendedFlag) {
  // The high word is set for both known layouts, the low word only for databases. An unlisted
  // number such as 7 gives the same words as the unknown layout.
  struct Case {
    uint32_t layout;
    uint32_t low, high;
  } cases[] = {{kLayoutUnknown, 0, 0}, {kLayoutStorageGroups, 0, 1}, {kLayoutDatabases, 1, 1}, {7, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Build(c.layout), 0u);
    EXPECT_EQ(vq::LoadU32(block_.data(), 576), c.low) << c.layout;
    EXPECT_EQ(vq::LoadU32(block_.data(), 580), c.high) << c.layout;
  }
  body_[CommandBodyField::kUnattended] = 1;
  ASSERT_EQ(Build(kLayoutDatabases), 0u);
  EXPECT_EQ(vq::LoadU32(block_.data(), 44), 0u);
}

TEST_F(BodyFixture, AlternativeTaskNameWinsWhenSet) {
  // The ordinary name "Task" stays in the body, so this shows precedence and not just a fallback.
  vq::WriteFieldText(body_.data(), CommandBodyField::kAltTaskName, 80, u"Other");
  ASSERT_EQ(Build(kLayoutDatabases), 0u);
  EXPECT_EQ(vq::LoadFieldText(block_.data(), 712, 80), u"Other");
}

TEST_F(BodyFixture, TextsThatDoNotFitAreRefused) {
  // The field holds 260 units including the terminator, so 259 characters is the longest version
  // text that fits.
  const std::u16string longVersion(260, u'v');  // no room for the terminator
  EXPECT_EQ(vq::ErrorKind(Build(kLayoutDatabases, longVersion.c_str())), vq::kErrInvalidArgument);
  // A password filling its whole field has no terminator in the block.
  for (size_t i = 0; i < 64; ++i) vq::StoreU16(body_.data(), CommandBodyField::kPassword + 2 * i, u'x');
  EXPECT_EQ(vq::ErrorKind(Build(kLayoutDatabases)), vq::kErrInvalidArgument);
  // Nothing of the password is left in a refused block.
  for (size_t i = 584; i < 712; ++i) ASSERT_EQ(block_[i], 0) << i;
  EXPECT_EQ(vq::ErrorKind(BuildImageParamBlock(nullptr, u"", 1, time_, block_.data())), vq::kErrInvalidArgument);
}

}  // namespace
