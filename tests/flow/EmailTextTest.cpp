// The e-mail report text: its parts, the composed text for success, for
// "nothing changed" and for a failure, and the image size thresholds.
#include <gtest/gtest.h>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/EmailInfoHandlerEx.h"
#include "ExchangeBackup/ExchangeBackupHelper.h"
#include "ExchangeBackup/SingletonT.h"
#include "Platform/Win32/Clock.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "tests/flow/FakeDravix.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

// 7 March 2024 was a Thursday, day 4 when Sunday is 0. Milliseconds stay zero from the
// initializer.
SYSTEMTIME At(WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 7;
  t.wDayOfWeek = 4;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

CCommandBlockBuilder MailTask(uint32_t origin, uint8_t type, uint8_t compression) {
  CCommandBlockBuilder block;
  block.SetTaskName(u"Mail Task");
  block.SetTaskOrigin(origin);
  block.SetBackupType(type);
  block.SetCompression(compression);
  block.SetImagePath(u"/backups/Mail/");
  return block;
}

// These lines fit origin 14 with backup type 0, the values Report passes to MailTask; changing
// them there changes this text.
const char kHead[] =
    "Task name:Mail Task.\r\n"
    "Type:Local Full Exchange Mail Backup Task.\r\n";
// Level 2 reads as "Normal", and the times are those Report sets on the clock: month, day and hour
// have no leading zero, minutes and seconds do.
const char kTimes[] =
    "Compression level:Normal Compression.\r\n"
    "\r\n"
    "Started time:3/7/2024 9:05:03 AM.\r\n"
    "End time:3/7/2024 12:05:00 PM.\r\n"
    "\r\n";
const char kTail[] =
    "Quenfield Lumarin\r\n"
    "https://www.quenfield.example/lumarin\r\n";

class EmailTextTest : public ::testing::Test {
 protected:
  // Feeds the builder as the helper does for a task with result r.
  std::string Report(vq::ErrorCode r, uint32_t attempted, uint32_t completed, FakeDravix* dravix) {
    CCommandBlockBuilder block = MailTask(14, 0, 2);
    CCommandBody body(block.Body());
    CEmailInfoHandlerEx email;
    email.BeginTask();
    // The builder reads the clock at the moment of the call, so the time must be set before
    // SetStartTime, and again before SetEndTime.
    clock_.SetLocalTime(At(9, 5, 3));
    email.SetStartTime();
    email.SetTaskName(body);
    email.SetTaskType(body);
    email.SetCompression(body);
    email.SetMailboxTotal(attempted);
    // Image details are requested for a successful task alone, which lets the failure tests pass a
    // null dravix.
    if (r == 0) email.SetImageInfoFrom(dravix, u"/backups/Mail/", body);
    email.SetResult(r, completed);
    clock_.SetLocalTime(At(12, 5, 0));
    email.SetEndTime();
    // GetTextLength leaves out the terminator, so one more unit is needed. The copy comes last
    // because the first CopyText of a task fixes the text, and parts set later would be missing.
    std::vector<char16_t> text(email.GetTextLength() + 1);
    email.CopyText(text.data(), text.size());
    return Utf8(text.data());
  }

  // The clock is declared before the override that points to it, so it is built first and
  // destroyed last.
  CVqManualClock clock_;
  CVqClockOverride use_{&clock_};
};

TEST_F(EmailTextTest, SuccessNamesTheMailboxesAndTheImageFiles) {
  FakeDravix dravix;
  // The files are given in reverse order, yet the report must run from 0000 to 0001. Their sizes
  // add up to 1000000 + 48576 = 1048576 bytes, exactly 1.00M.
  dravix.files = {{u"/backups/Mail/Mail_0001.vqi", 1000000}, {u"/backups/Mail/Mail_0000.vqi", 48576}};
  EXPECT_EQ(Report(0, 3, 2, &dravix), std::string(kHead) +
                                          "Bakup Status:Success\r\n"
                                          "What to backup:3 Mailboxes.\r\n"
                                          "Backup Results:2 mailboxes were backed up successfully.\r\n"
                                          "\r\n"
                                          "Image saved location:/backups/Mail.\r\n"
                                          "Image file name:Mail_0000.vqi~Mail_0001.vqi.\r\n"
                                          "Image file size:1.00M.\r\n" +
                                          kTimes + kTail);
}

// A count of one takes the singular wording, a single file appears without a range, and 1000 bytes
// stay below the 1024 at which K begins.
TEST_F(EmailTextTest, OneMailboxAndOneFile) {
  FakeDravix dravix;
  dravix.files = {{u"/backups/Mail/Mail_0000.vqi", 1000}};
  EXPECT_EQ(Report(0, 1, 1, &dravix), std::string(kHead) +
                                          "Bakup Status:Success\r\n"
                                          "What to backup:1 Mailbox.\r\n"
                                          "Backup Results:1 mailbox was backed up successfully.\r\n"
                                          "\r\n"
                                          "Image saved location:/backups/Mail.\r\n"
                                          "Image file name:Mail_0000.vqi.\r\n"
                                          "Image file size:1000 Bytes.\r\n" +
                                          kTimes + kTail);
}

// An unchanged mailbox set counts as a failure but has its own result sentence. The completed
// count of 2 does not appear, and neither does a line with the error code.
TEST_F(EmailTextTest, NothingChangedIsAFailureWithoutDetail) {
  EXPECT_EQ(Report(vq::MakeError(40, vq::kModuleImage, vq::kErrNoChange), 2, 2, nullptr),
            std::string(kHead) +
                "Bakup Status:Failure\r\n"
                "What to backup:2 Mailboxes.\r\n"
                "Backup Results:No modification, no backup needed.\r\n"
                "\r\n" +
                kTimes + kTail);
}

TEST_F(EmailTextTest, FailureCarriesTheDescriptionOfItsCode) {
  // 100 is 0x64 and takes the digits above the lower 20 bits; the module contributes 0x86 and the
  // kind 0x005. The report prints the code without leading zeros, unlike the user log with its
  // eight digits.
  const vq::ErrorCode code = vq::MakeError(100, vq::kModuleFrame, vq::kErrGeneral);  // 0x6486005
  EXPECT_EQ(Report(code, 2, 0, nullptr), std::string(kHead) +
                                             "Bakup Status:Failure\r\n"
                                             "What to backup:2 Mailboxes.\r\n"
                                             "Backup Results:Failed to back up Exchange Mailbox.\r\n"
                                             "\r\n" +
                                             kTimes +
                                             "Detailed information:Internal error.\tErrorCode:0x6486005.\r\n"
                                             "\r\n" +
                                             kTail);
}

// The backup type matters for origin 14 alone among these cases. For 15, 16 and 17 the origin
// decides: 15 with type 2 still reads "Full". An unknown type under origin 14 leaves the line
// empty after its label, while an unknown origin has a text of its own.
TEST(EmailParts, TypeLineByOriginAndBackupType) {
  struct Case {
    uint32_t origin;
    uint8_t type;
    const char* line;
  };
  const Case cases[] = {
      {14, 0, "Type:Local Full Exchange Mail Backup Task.\r\n"},
      {14, 1, "Type:Local Incremental Exchange Mail Backup Task.\r\n"},
      {14, 2, "Type:Local Difference Exchange Mail Backup Task.\r\n"},
      {14, 7, "Type:.\r\n"},
      {15, 2, "Type:Local Full Exchange Mail Backup Plan.\r\n"},
      {16, 0, "Type:Local Incremental Exchange Mail Backup Plan.\r\n"},
      {17, 1, "Type:Local Difference Exchange Mail Backup Plan.\r\n"},
      {3, 0, "Type:Unknown Exchange Mail Backup Type.\r\n"},
  };
  for (const Case& c : cases) {
    CCommandBlockBuilder block = MailTask(c.origin, c.type, 0);
    // A new builder for every case keeps a line from an earlier one from passing the check.
    CEmailInfoHandlerEx email;
    email.SetTaskType(CCommandBody(block.Body()));
    EXPECT_EQ(Utf8(email.Part(CEmailInfoHandlerEx::kType)), c.line) << c.origin << "/" << int(c.type);
  }
}

TEST(EmailParts, CompressionLineByLevel) {
  const std::pair<uint8_t, const char*> cases[] = {{0, "None"},   {1, "Normal"}, {3, "Normal"}, {4, "Medium"},
                                                   {6, "Medium"}, {7, "High"},   {255, "High"}};
  for (const auto& c : cases) {
    CCommandBlockBuilder block = MailTask(14, 0, c.first);
    CEmailInfoHandlerEx email;
    email.SetCompression(CCommandBody(block.Body()));
    EXPECT_EQ(Utf8(email.Part(CEmailInfoHandlerEx::kCompression)),
              std::string("Compression level:") + c.second + " Compression.\r\n");
  }
}

TEST(EmailParts, SizeThresholds) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 Bytes"},     {1023, "1023 Bytes"},           {1024, "1.00K"},       {1048575, "1024.00K"},
      {1048576, "1.00M"}, {(1ull << 30) - 1, "1024.00M"}, {1ull << 30, "1.00G"}, {(1ull << 40) + (1ull << 39), "1.50T"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(vq::email::FormatImageSize(c.first, u"Bytes")), c.second) << c.first;
}

// Hours 0 and 12 both print as 12, told apart by AM and PM; later hours lose 12, so 23 becomes 11
// PM.
TEST(EmailParts, TwelveHourClock) {
  EXPECT_EQ(Utf8(vq::email::FormatReportTime(2024, 3, 7, 12, 5, 0)), "3/7/2024 12:05:00 PM");
  EXPECT_EQ(Utf8(vq::email::FormatReportTime(2024, 3, 7, 0, 5, 0)), "3/7/2024 12:05:00 AM");
  EXPECT_EQ(Utf8(vq::email::FormatReportTime(2024, 12, 31, 23, 59, 9)), "12/31/2024 11:59:09 PM");
}

// A null Dravix is tolerated: the image part stays empty and the frame log gets one error line.
TEST(EmailParts, WithoutDravixTheImageLinesStayEmpty) {
  LogCapture logs;
  CCommandBlockBuilder block = MailTask(14, 0, 0);
  CEmailInfoHandlerEx email;
  email.SetImageInfoFrom(nullptr, u"/backups/Mail/", CCommandBody(block.Body()));
  EXPECT_TRUE(email.Part(CEmailInfoHandlerEx::kImage).empty());
  EXPECT_EQ(logs.FrameTexts(), std::vector<std::string>{ErrorLine("GetDravixPtr is NULL")});
}

// The first CopyText after BeginTask composes the text and keeps it. BeginTask has to be called
// between tasks, or the second would be reported under the first one's name.
TEST(EmailParts, EachTaskComposesItsOwnText) {
  CEmailInfoHandlerEx email;
  CCommandBlockBuilder first = MailTask(14, 0, 0);
  email.BeginTask();
  email.SetTaskName(CCommandBody(first.Body()));
  char16_t text[512];
  email.CopyText(text, 512);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Utf8(text).rfind("Task name:Mail Task.\r\n", 0), 0u);

  CCommandBlockBuilder second = MailTask(14, 0, 0);
  second.SetTaskName(u"Second");
  email.BeginTask();
  email.SetTaskName(CCommandBody(second.Body()));
  email.CopyText(text, 512);
  EXPECT_EQ(Utf8(text).rfind("Task name:Second.\r\n", 0), 0u);
  // Within a task the text stays as composed.
  email.SetTaskName(CCommandBody(first.Body()));
  email.CopyText(text, 512);
  EXPECT_EQ(Utf8(text).rfind("Task name:Second.\r\n", 0), 0u);
}

// Walks through the size protocol of GetEmailText: ask with a null buffer, allocate, then fetch.
// The helper works on the shared task data, so Init and BeginTask must come before Configure.
TEST(EmailHelper, SizeQuestionAndNullErrorPointer) {
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  ASSERT_EQ(data.Init(), 0u);
  data.BeginTask();
  CCommandBlockBuilder block = MailTask(14, 0, 0);
  block.SetEmail(u"admin@example.org");
  CExchangeBackupHelper helper;
  ASSERT_EQ(helper.Configure(block.Data()), 0u);
  helper.EmailStartTime();
  helper.EmailBody(vq::MakeError(3, vq::kModuleFrame, vq::kErrNoChange));

  DWORD size = 0;
  vq::ErrorCode error = 0;
  // Asking for the size returns 1 although the error says the buffer is too small. The size is in
  // bytes with the terminator included: two per unit plus two.
  EXPECT_EQ(helper.GetEmailText(nullptr, &size, &error), 1u);
  EXPECT_EQ(vq::ErrorKind(error), vq::kErrBufferTooSmall);
  EXPECT_EQ(size, 2 * helper.GetEmailBuilder()->GetTextLength() + 2);
  std::vector<char16_t> text(size / 2);
  EXPECT_EQ(helper.GetEmailText(text.data(), &size, nullptr), 1u);  // no out error: no crash
  EXPECT_NE(Utf8(text.data()).find("No modification, no backup needed"), std::string::npos);
  // Without a size pointer there is nowhere to put the answer, and the call returns 0.
  EXPECT_EQ(helper.GetEmailText(nullptr, nullptr, nullptr), 0u);
  // Once composed, the size asked for is the text's own, and a buffer of the
  // size given before still takes the text again.
  DWORD asked = 0;
  EXPECT_EQ(helper.GetEmailText(nullptr, &asked, &error), 1u);
  EXPECT_EQ(asked, 2 * (std::char_traits<char16_t>::length(text.data()) + 1));
  // A copy is passed, so that size keeps the value from the first question whatever the call
  // writes back.
  DWORD again = size;
  // Starting from 1 shows that the call itself stores the 0 on success.
  error = 1;
  EXPECT_EQ(helper.GetEmailText(text.data(), &again, &error), 1u);
  EXPECT_EQ(error, 0u);

  data.BeginTask();  // the e-mail option belongs to the task that set it
  EXPECT_EQ(helper.GetEmailText(text.data(), &size, &error), 0u);
  EXPECT_EQ(vq::ErrorKind(error), vq::kErrNotSupported);
  data.Release();
}

}  // namespace
