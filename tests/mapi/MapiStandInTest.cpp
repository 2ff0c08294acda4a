// The parts of the mail-store stand-in that the holder's tests do not reach
// on their own: store times, the tables' cursors, copies of multi-valued
// properties and a store whose database is dismounted.
#include <gtest/gtest.h>

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "Platform/Lab/LabTime.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Mapi/MapiSystem.h"
#include "Platform/Mapi/MemoryTable.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Mapi/RowTable.h"
#include "tests/mapi/MapiTestLab.h"
#include "tests/support/LogCapture.h"

#include <algorithm>

TEST(MapiStandInTest, StoreTimesBecomeCalendarTimesWithTheDayOfWeek) {
  struct Case {
    int64_t unixSeconds;
    int32_t micros;
    WORD year, month, day, dayOfWeek, hour, minute, second, ms;
  } cases[] = {
      {1237104309, 120000, 2009, 3, 15, 0, 8, 5, 9, 120},   // a Sunday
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

// The importance values of the rows QueryRows hands out next, or -1 each
// for a failed call.
std::vector<LONG> NextRows(IMAPITable* table, LONG count) {
  LPSRowSet rows = nullptr;
  // A failed call gives one -1, while a table at its end gives an empty list. This lets the tests
  // tell the two apart.
  if (FAILED(table->QueryRows(count, 0, &rows))) return std::vector<LONG>(1, -1);
  std::vector<LONG> values;
  // Reads the first column without looking at its tag, so importance must be the first property of
  // each row.
  for (ULONG i = 0; i < rows->cRows; ++i) values.push_back(rows->aRow[i].lpProps[0].Value.l);
  FreeProws(rows);
  return values;
}

TEST(MapiStandInTest, TablesSeekWithinTheirRowsAndHandOutBatchesFromTheCursor) {
  std::vector<vq::mapi::PropertyBag> rows(5);
  for (size_t i = 0; i < rows.size(); ++i) {
    SPropValue value{};
    value.ulPropTag = PR_IMPORTANCE;
    // Each row carries its own index as its value, so a value read back tells which row it came
    // from.
    value.Value.l = static_cast<LONG>(i);
    ASSERT_EQ(rows[i].Set(value), S_OK);
  }
  // Both kinds of table get the same rows and go through the same checks, as they must agree on
  // how the cursor moves.
  IMAPITable* tables[] = {new vq::mapi::RowTable(rows), new vq::mapi::MemoryTable("test", rows, {PR_IMPORTANCE})};
  for (IMAPITable* table : tables) {
    LONG sought = 0;
    ULONG row = 0, numerator = 0, denominator = 0;
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 2, &sought), S_OK);
    EXPECT_EQ(sought, 2);
    ASSERT_EQ(table->QueryPosition(&row, &numerator, &denominator), S_OK);
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(numerator, 2u);
    EXPECT_EQ(denominator, 5u);
    // From row 2 only three rows are left of the five, so a move by 10 reports 3.
    ASSERT_EQ(table->SeekRow(BOOKMARK_CURRENT, 10, &sought), S_OK);  // stops at the end
    EXPECT_EQ(sought, 3);
    // From the end, at 5, the cursor can go back five rows and no further, so -7 reports -5.
    ASSERT_EQ(table->SeekRow(BOOKMARK_END, -7, &sought), S_OK);  // stops at the start
    EXPECT_EQ(sought, -5);
    EXPECT_EQ(table->SeekRow(7, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
    // Starting at row 0 shows that the refused bookmark did not move the cursor. The batch itself
    // moves it on to 2.
    EXPECT_EQ(NextRows(table, 2), (std::vector<LONG>{0, 1}));
    ASSERT_EQ(table->SeekRow(BOOKMARK_CURRENT, 1, nullptr), S_OK);
    // The step over row 2 puts the cursor at 3. Four rows are asked for and the two that remain
    // are handed out.
    EXPECT_EQ(NextRows(table, 4), (std::vector<LONG>{3, 4}));
    // Reading at the end succeeds with no rows.
    EXPECT_EQ(NextRows(table, 1), std::vector<LONG>());
    EXPECT_EQ(NextRows(table, -1), std::vector<LONG>(1, -1));
    // The two fraction outputs may be left out. The position at the end equals the number of rows.
    ASSERT_EQ(table->QueryPosition(&row, nullptr, nullptr), S_OK);
    EXPECT_EQ(row, 5u);
    table->Release();
  }
}

// Multi-valued texts and binaries are copied element by element into the
// copy's own memory, and two values are the same only element for element.
TEST(MapiStandInTest, MultiValuedTextsAndBinariesCopyDeepAndCompareByElement) {
  // The other text differs only in its last letter, so a comparison that stops early would take
  // the two for equal.
  char a8[] = "plan", b8[] = "finance", c8[] = "financf";
  LPSTR narrow[] = {a8, b8}, narrowOther[] = {a8, c8};
  WCHAR aw[] = u"plan", bw[] = u"finance", cw[] = u"financf";
  LPWSTR wide[] = {aw, bw}, wideOther[] = {aw, cw};
  BYTE ab[] = {1, 2, 3}, bb[] = {4, 5}, cb[] = {4, 6};
  SBinary binary[] = {{3, ab}, {2, bb}}, binaryOther[] = {{3, ab}, {2, cb}};
  SPropValue values[3] = {}, others[3] = {};
  values[0].ulPropTag = others[0].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x8001);
  values[0].Value.MVszA = {2, narrow};
  others[0].Value.MVszA = {2, narrowOther};
  values[1].ulPropTag = others[1].ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x8002);
  values[1].Value.MVszW = {2, wide};
  others[1].Value.MVszW = {2, wideOther};
  values[2].ulPropTag = others[2].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x8003);
  values[2].Value.MVbin = {2, binary};
  others[2].Value.MVbin = {2, binaryOther};
  // These share the elements of values and differ only in their count, which shows that the count
  // is compared as well.
  SPropValue shorter[3] = {values[0], values[1], values[2]};
  shorter[0].Value.MVszA.cValues = 1;
  shorter[1].Value.MVszW.cValues = 1;
  shorter[2].Value.MVbin.cValues = 1;

  LPSPropValue copies = nullptr;
  ASSERT_EQ(S_OK, vq::mapi::CopyPropValues(3, values, &copies));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(vq::mapi::SamePropValue(values[i], copies[i])) << i;
    EXPECT_FALSE(vq::mapi::SamePropValue(values[i], others[i])) << i;
    EXPECT_FALSE(vq::mapi::SamePropValue(values[i], shorter[i])) << i;
  }
  // Equal content at a different address: the copy points to memory of its own.
  EXPECT_NE(copies[0].Value.MVszA.lppszA[1], narrow[1]);
  EXPECT_NE(copies[1].Value.MVszW.lppszW[1], wide[1]);
  EXPECT_NE(copies[2].Value.MVbin.lpbin[1].lpb, binary[1].lpb);
  // Changes the arrays that values points into. The copies must keep the old content, so each pair
  // compared equal above now differs.
  b8[0] = 'F';
  bw[0] = u'F';
  bb[0] = 9;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(vq::mapi::SamePropValue(values[i], copies[i])) << i;
  // The texts and binaries hang on the one block, so a single call frees them all.
  MAPIFreeBuffer(copies);
}

TEST(MapiStandInTest, MailboxOfADismountedDatabaseCannotBeOpened) {
  // This test does not use the holder's fixture, so it sets the account itself and takes it back
  // at the end.
  vq::mapi::SetUserNameForTest("backupadmin");
  vqtest::MapiTestLab lab;
  // Dismounted before the holder exists, so the very first logon already meets the closed
  // database.
  ASSERT_TRUE(lab.lab().SetMounted(*lab.Mailbox(u"box1").database, false).ok());
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  EXPECT_LT(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  EXPECT_EQ(vq::mapi::CallsOf("IMAPISession::OpenMsgStore").size(), 4u);  // two sessions, two logons
  vq::mapi::SetUserNameForTest(nullptr);
}

// An address no page is mapped at (not null, which the sanitizers would
// report before the machine does).
volatile uintptr_t g_unmapped = 64;

// A machine fault inside the stand-in's own code, below a guarded method of
// the mail layer, ends in that guard: one crash line and the failure value.
TEST(MapiStandInTest, FaultInsideTheStandInEndsInTheGuardAboveIt) {
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
  GTEST_SKIP() << "no unwinding from a faulting instruction in this build";
#else
  LogCapture logs;
  std::vector<vq::mapi::PropertyBag> rows(2);
  IMAPITable* table = new vq::mapi::MemoryTable("hierarchy", rows, {PR_DISPLAY_NAME_W});
  LPSRowSet set = nullptr;
  // The columns the walk hands over point nowhere: the table faults reading them.
  int result = vq::mail::Guarded(u"MailBoxImpl::RecursionEnumFolder", 210, -4, [&] {
    return static_cast<int>(
        HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(g_unmapped), nullptr, nullptr, 0, &set));
  });
  EXPECT_EQ(result, -4);
  EXPECT_EQ(set, nullptr);
  std::vector<std::string> lines = logs.DiagLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("crashed at function[MailBoxImpl::RecursionEnumFolder].Line:[210]") !=
                                   std::string::npos;
                          }),
            1);
  // The table is still usable after the fault.
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
  EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &set), S_OK);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->cRows, 2u);
  FreeProws(set);
  table->Release();
#endif
}

// Lines are made when the log is read: they show their texts as they were at
// the call, whatever became of them since, and stay in the order of the calls.
TEST(MapiStandInTest, CallLogLinesShowTheirArgumentsAsTheyWereAtTheCall) {
  vq::mapi::ClearCallLog();
  std::string name = "contents";
  std::u16string folder = u"Inbox \u00e9";
  vq::mapi::LogCallFormat("Test::Call table=%s folder=%S rows=%d flags=0x%X", name.c_str(), folder.c_str(), -1, 0x80u);
  vq::mapi::LogCall("Test::Plain");
  const char* none = nullptr;
  vq::mapi::LogCallFormat("Test::Null text=%s", none);
  name.assign(40, 'x');
  folder.assign(40, u'y');
  EXPECT_EQ(vq::mapi::CallLog(),
            (std::vector<std::string>{"Test::Call table=contents folder=Inbox \xc3\xa9 rows=-1 flags=0x80",
                                      "Test::Plain", "Test::Null text=(null)"}));
  EXPECT_EQ(vq::mapi::CallsOf("Test::Call").size(), 1u);
  vq::mapi::ClearCallLog();
}

// A log that drops its older lines keeps each later line with its own
// arguments, whichever kind of line came before it.
TEST(MapiStandInTest, CallLogLinesKeptThroughDropsShowTheirOwnArguments) {
  vq::mapi::ClearCallLog();
  constexpr int kLines = 45000;
  for (int i = 0; i < kLines; ++i) {
    const std::string name = "table" + std::to_string(i);
    if (i % 7 == 3)
      vq::mapi::LogCall("Test::Plain " + std::to_string(i));
    else
      vq::mapi::LogCallFormat("Test::Line %d name=%s", i, name.c_str());
  }
  const std::vector<std::string> log = vq::mapi::CallLog();
  ASSERT_GE(log.size(), 10000u);
  ASSERT_LE(log.size(), 20000u);
  const int first = kLines - static_cast<int>(log.size());
  for (size_t at = 0; at < log.size(); ++at) {
    const int i = first + static_cast<int>(at);
    const std::string want = i % 7 == 3 ? "Test::Plain " + std::to_string(i)
                                        : "Test::Line " + std::to_string(i) + " name=table" + std::to_string(i);
    ASSERT_EQ(log[at], want) << "line " << at;
  }
  vq::mapi::ClearCallLog();
  vq::mapi::LogCallFormat("Test::Line %d name=%s", 1, "after");
  EXPECT_EQ(vq::mapi::CallLog(), std::vector<std::string>{"Test::Line 1 name=after"});
  vq::mapi::ClearCallLog();
}
