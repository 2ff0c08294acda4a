// The parts of the mail-store stand-in that the holder's tests do not reach
// on their own: store times and a store whose database is dismounted.
#include <gtest/gtest.h>

#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "Platform/Lab/LabTime.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Mapi/MapiSystem.h"
#include "tests/mapi/MapiTestLab.h"

TEST(MapiStandInTest, StoreTimesBecomeCalendarTimesWithTheDayOfWeek) {
  struct Case {
    int64_t unixSeconds;
    int32_t micros;
    WORD year, month, day, dayOfWeek, hour, minute, second, ms;
  } cases[] = {
      {1237104309, 120000, 2009, 3, 15, 0, 8, 5, 9, 120},  // a Sunday
      {951782400, 0, 2000, 2, 29, 2, 0, 0, 0, 0},           // leap day, a Tuesday
      {2147483647, 999000, 2038, 1, 19, 2, 3, 14, 7, 999},  // beyond 32-bit seconds
      {-11644473600, 0, 1601, 1, 1, 1, 0, 0, 0, 0},         // the epoch of store times, a Monday
  };
  for (const Case& c : cases) {
    uint64_t ticks = vq::lab::FileTimeFromUnix(c.unixSeconds, c.micros);
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME t{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &t)) << c.unixSeconds;
    EXPECT_EQ(t.wYear, c.year);
    EXPECT_EQ(t.wMonth, c.month);
    EXPECT_EQ(t.wDay, c.day);
    EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek) << c.unixSeconds;
    EXPECT_EQ(t.wHour, c.hour);
    EXPECT_EQ(t.wMinute, c.minute);
    EXPECT_EQ(t.wSecond, c.second);
    EXPECT_EQ(t.wMilliseconds, c.ms);
  }
  FILETIME far{0xFFFFFFFFu, 0xFFFFFFFFu};
  SYSTEMTIME t{};
  EXPECT_FALSE(FileTimeToSystemTime(&far, &t));
}

TEST(MapiStandInTest, MailboxOfADismountedDatabaseCannotBeOpened) {
  vq::mapi::SetUserNameForTest("backupadmin");
  vqtest::MapiTestLab lab;
  ASSERT_TRUE(lab.lab().SetMounted(*lab.Mailbox(u"box1").database, false).ok());
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  EXPECT_LT(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  EXPECT_EQ(vq::mapi::CallsOf("IMAPISession::OpenMsgStore").size(), 4u);  // two sessions, two logons
  vq::mapi::SetUserNameForTest(nullptr);
}
