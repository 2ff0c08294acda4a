// The 2320-byte user-log record.
#include <gtest/gtest.h>

#include <string>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/UserLogRecord.h"

// Checks the layout byte by byte, including the gaps, which must stay zero.
TEST(UserLogRecord, FieldsAtTheirOffsets) {
  CUserLogRecord record;
  uint8_t id[16];
  // Sixteen different nonzero bytes, so a shifted or reordered copy of the id shows up.
  for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(0xC0 + i);
  record.SetLevel(3);
  record.SetKind(2);
  record.SetCode(0x12386245);
  record.SetCommandCode(0xB005C);
  record.SetTypeCode(62);
  record.SetTaskId(id);
  record.SetTaskName(u"Exchange Mirror Check");
  ASSERT_TRUE(record.SetText(u"Failed to backup Mailbox:Bob."));

  const uint8_t* b = record.Bytes();
  // Five 32-bit values, low byte first: 0x12386245 is stored as 45 62 38 12.
  const uint8_t head[20] = {3, 0, 0, 0, 2, 0, 0, 0, 0x45, 0x62, 0x38, 0x12, 0x5C, 0x00, 0x0B, 0, 62, 0, 0, 0};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(head[i], b[i]) << i;
  for (int i = 20; i < 96; ++i) EXPECT_EQ(0, b[i]) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0xC0 + i, b[96 + i]);
  EXPECT_EQ(u'E', vq::LoadU16(b, 112));
  // The name has 21 characters, so its last one is at index 20 and the terminator at 21.
  EXPECT_EQ(u'k', vq::LoadU16(b, 112 + 2 * 20));
  EXPECT_EQ(0u, vq::LoadU16(b, 112 + 2 * 21));
  EXPECT_EQ(u'F', vq::LoadU16(b, 272));
  EXPECT_EQ(u'.', vq::LoadU16(b, 272 + 2 * 28));
  EXPECT_EQ(0u, vq::LoadU16(b, 272 + 2 * 29));
  // The text takes 29 characters plus a terminator, 60 bytes in all. ASSERT stops at the first
  // stray byte.
  for (int i = 272 + 60; i < 2320; ++i) ASSERT_EQ(0, b[i]) << i;
}

TEST(UserLogRecord, TextLimits) {
  CUserLogRecord record;
  // Task names are cut to 79 characters and their terminator.
  record.SetTaskName(std::u16string(80, u'n').c_str());
  EXPECT_EQ(u'n', vq::LoadU16(record.Bytes(), 112 + 2 * 78));
  // Unit 79 ends at byte 272, where the text begins, so a longer name would run into it.
  EXPECT_EQ(0u, vq::LoadU16(record.Bytes(), 112 + 2 * 79));
  // A line text of 1023 characters fits; 1024 is refused and changes nothing.
  EXPECT_TRUE(record.SetText(std::u16string(1023, u't').c_str()));
  // A different letter reveals whether the refused text overwrote the earlier one.
  EXPECT_FALSE(record.SetText(std::u16string(1024, u'u').c_str()));
  EXPECT_EQ(u't', vq::LoadU16(record.Bytes(), 272));
  // This terminator fills bytes 2318 and 2319, the last of the record.
  EXPECT_EQ(0u, vq::LoadU16(record.Bytes(), 272 + 2 * 1023));
}
