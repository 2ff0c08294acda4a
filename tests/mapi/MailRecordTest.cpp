// The folder and message records byte for byte, and their readers.
#include <gtest/gtest.h>

#include <string>

#include "ExchangeBackup/MailAccess/MailFolderRecord.h"
#include "ExchangeBackup/MailAccess/MailMessageRecord.h"
#include "ExchangeBackup/MailAccess/MailRecordText.h"
#include "Platform/Win32/WideFormat.h"

using vq::mail::MailFolderRecord;
using vq::mail::MailMessageRecord;

namespace {

// Two bytes per character, so lengths in bytes below are twice the character counts.
std::string Utf16Le(const std::u16string& text) { return vq::mail::RecordBytes(text); }

SYSTEMTIME Sunday15March2009() {
  SYSTEMTIME t{};
  t.wYear = 2009;
  t.wMonth = 3;
  t.wDay = 15;
  t.wDayOfWeek = 0;
  t.wHour = 8;
  t.wMinute = 5;
  t.wSecond = 9;
  t.wMilliseconds = 120;
  return t;
}

bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wDayOfWeek == b.wDayOfWeek &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

}  // namespace

TEST(MailFolderRecordTest, InboxRecordIsThe74BytesOfTheExample) {
  MailFolderRecord record;
  record.estimatedSize = 43008;
  record.subFolderCount = 2;
  record.messageCount = 0;
  record.fullPath = u"box1\\Inbox";
  record.name = u"Inbox";
  record.containerClass = u"IPF.Note";
  std::string bytes = Utf16Le(record.ToText());
  const char16_t expected[] =
      u"43008\0"
      u"2\0"
      u"0\0"
      u"box1\\Inbox\0"
      u"Inbox\0"
      u"\0"
      u"IPF.Note";
  ASSERT_EQ(bytes.size(), 74u);
  EXPECT_EQ(bytes, Utf16Le(std::u16string(expected, 37)));
}

TEST(MailFolderRecordTest, EmptyCommentAndClassEndInThreeNuls) {
  MailFolderRecord record;
  record.fullPath = u"b\\Zeta";
  record.name = u"Zeta";
  std::u16string text = record.ToText();
  ASSERT_GE(text.size(), 7u);
  // One NUL ends the name, one the empty comment and one the empty class, so empty fields keep
  // their place.
  EXPECT_EQ(text.substr(text.size() - 7), std::u16string(u"Zeta\0\0\0", 7));
}

TEST(MailFolderRecordTest, ReaderRestoresTheTextsAndSizeOfWhatWasWritten) {
  MailFolderRecord record;
  // Above 4294967295, so a size cut to 32 bits would not read back.
  record.estimatedSize = 4300800000ull;
  record.subFolderCount = 3;
  record.messageCount = 7;
  record.fullPath = u"Dávid\\Zürich \u00FF Office";
  record.name = u"Zürich \u00FF Office";
  record.comment = u"a comment";
  record.containerClass = u"IPF.Appointment";
  MailFolderRecord read = MailFolderRecord::FromText(record.ToText());
  EXPECT_EQ(read.estimatedSize, record.estimatedSize);
  EXPECT_EQ(read.fullPath, record.fullPath);  // U+00FF is part of a name, not a separator
  EXPECT_EQ(read.name, record.name);
  EXPECT_EQ(read.comment, record.comment);
  EXPECT_EQ(read.containerClass, record.containerClass);
}

TEST(MailFolderRecordTest, ShortOrDamagedTextLeavesTheRestEmpty) {
  MailFolderRecord read =
      MailFolderRecord::FromText(std::u16string(u"12x\0"
                                                u"1\0"
                                                u"0\0"
                                                u"box\\F",
                                                14));
  EXPECT_EQ(read.estimatedSize, 12u);
  EXPECT_EQ(read.fullPath, u"box\\F");
  EXPECT_TRUE(read.name.empty());
  EXPECT_TRUE(read.containerClass.empty());
  EXPECT_EQ(MailFolderRecord::FromText(u"").estimatedSize, 0u);
}

TEST(MailMessageRecordTest, TimeTextCarriesTheDayOfWeekAndReadsBack) {
  std::u16string text = vq::mail::FormatRecordTime(Sunday15March2009());
  // The 00 after the date is the day of the week, here Sunday. The parts add up to 10 + 3 + 1 + 12
  // = 26 characters.
  EXPECT_EQ(text, u"2009-03-15-00 08:05:09:120");
  EXPECT_EQ(text.size(), 26u);
  SYSTEMTIME read{};
  vq::mail::ParseRecordTime(text, &read);
  EXPECT_TRUE(Same(read, Sunday15March2009()));
}

// The time text is the documented format's text, cut to the room given as
// the formatter cuts it (at most 32 units), whatever the fields hold.
TEST(MailMessageRecordTest, TimeTextIsTheFormatsTextCutToTheRoomGiven) {
  const SYSTEMTIME times[] = {Sunday15March2009(),
                              {0, 0, 0, 0, 0, 0, 0, 0},
                              {9999, 12, 6, 31, 23, 59, 59, 999},
                              {10000, 100, 7, 100, 100, 100, 100, 1000},
                              {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}};
  for (const SYSTEMTIME& t : times) {
    for (size_t room : {size_t{1}, size_t{10}, size_t{26}, size_t{27}, size_t{32}, size_t{64}}) {
      char16_t expected[64] = {u'x'};
      char16_t got[64] = {u'x'};
      const int want = VqFormat(expected, room > 32 ? 32 : room, u"%04d-%02d-%02d-%02d %02d:%02d:%02d:%03d", t.wYear,
                                t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
      EXPECT_EQ(vq::mail::FormatRecordTime(t, got, room), want) << t.wYear << " " << room;
      EXPECT_EQ(std::u16string(got), std::u16string(expected)) << t.wYear << " " << room;
    }
    char16_t untouched[4] = {u'x', 0};
    EXPECT_EQ(vq::mail::FormatRecordTime(t, untouched, 0), -1);
    EXPECT_EQ(untouched[0], u'x');
    EXPECT_EQ(vq::mail::FormatRecordTime(t, nullptr, 32), -1);
  }
}

TEST(MailMessageRecordTest, RecordIsElevenFieldsWithTheSizeAsSigned32Bits) {
  MailMessageRecord record;
  record.deliveryTime = Sunday15March2009();
  record.submitTime = Sunday15March2009();
  record.submitTime.wMilliseconds = 0;
  record.size = 3000000000u;
  record.path = u"box1\\Inbox\\";
  record.from = u"Sender One";
  record.to = u"Box One";
  record.cc = u"Carl; Dora";
  record.subject = u"RE: Plan";
  record.identity = 18446744073709551615ull;
  record.messageClass = u"IPM.Note";
  const char16_t expected[] =
      u"2009-03-15-00 08:05:09:120\0"
      u"2009-03-15-00 08:05:09:000\0"
      u"0\0"
      u"-1294967296\0"
      u"box1\\Inbox\\\0"
      u"Sender One\0"
      u"Box One\0"
      u"Carl; Dora\0"
      u"RE: Plan\0"
      u"18446744073709551615\0"
      u"IPM.Note";
  EXPECT_EQ(record.ToText(), std::u16string(expected, sizeof expected / 2));

  MailMessageRecord read = MailMessageRecord::FromText(record.ToText());
  EXPECT_EQ(read.size, 3000000000u);
  EXPECT_TRUE(Same(read.deliveryTime, record.deliveryTime));
  EXPECT_EQ(read.identity, record.identity);
  EXPECT_EQ(read.subject, record.subject);
  EXPECT_EQ(read.messageClass, record.messageClass);
}

TEST(MailMessageRecordTest, EmptyClassEndsWithTheIdentityAndTwoNuls) {
  MailMessageRecord record;
  record.identity = 42;
  std::u16string text = record.ToText();
  EXPECT_EQ(text.substr(text.size() - 4), std::u16string(u"42\0\0", 4));
}

TEST(MailMessageRecordTest, UnreadableTimesAreZero) {
  // Starts from a filled time, so the zeros below show that the parser clears what it cannot read
  // instead of leaving old values.
  SYSTEMTIME t = Sunday15March2009();
  vq::mail::ParseRecordTime(u"2009-xx", &t);
  EXPECT_EQ(t.wYear, 2009);
  EXPECT_EQ(t.wMonth, 0);
  EXPECT_EQ(t.wMilliseconds, 0);
  SYSTEMTIME ews{};
  EXPECT_TRUE(vq::mail::ParseEwsTime(u"2010-11-05 17:04:59", &ews));
  EXPECT_EQ(ews.wHour, 17);
  // This text has no day of the week, so the field stays 0 although the date was a Friday.
  EXPECT_EQ(ews.wDayOfWeek, 0);
  EXPECT_FALSE(vq::mail::ParseEwsTime(u"2010-11-05", &ews));
}
