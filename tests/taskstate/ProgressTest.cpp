// The progress record: its bytes, the step and item rules, the offered byte
// and copy percentages, and a poll from another thread while items complete.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/NodeInfoData.h"
#include "ExchangeBackup/ProgressHandler.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TaskScope.h"
#include "Platform/Win32/Clock.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"

namespace {

// Makes the estimated item total n: n filter items two levels deep.
void SetEstimate(uint32_t n) {
  // The checks are fatal, so this helper returns void. A failed one leaves only the helper, and
  // the calling test carries on.
  CBackupCommonData& data = CSingletonT<CBackupCommonData>::Instance();
  ASSERT_EQ(0u, data.Init());
  CFilterBlockBuilder b;
  // The letter repeats after 26 paths, so a larger n adds equal paths. The total must still come
  // out as n, which means duplicates count as separate items.
  for (uint32_t i = 0; i < n; ++i) b.AddPath(u"SG\\DB\\Mailbox" + std::u16string(1, u'A' + i % 26));
  std::vector<uint8_t> block = b.Build();
  // With n at 0 no filter is set at all, and the parse below must then give an estimate of 0.
  if (n > 0) {
    ASSERT_EQ(0u, data.SetFilter(block.data(), false));
  }
  CNodeInfoData& info = CSingletonT<CNodeInfoData>::Instance();
  // The node information is a singleton that outlives a test, so it is reset before each parse.
  info.Reset();
  info.Parse(true);
  ASSERT_EQ(n, info.GetEstimatedTotal());
}

// The fields of the 600-byte record, decoded by Read from fixed byte offsets.
struct Snapshot {
  uint32_t magic, steps, phase, elapsed, percent, phasePercent, result, state, copyBase, itemBase;
  uint64_t totalBytes, doneBytes;
};

// Takes one copy of the record and decodes it. The buffer starts as 0xCC, so a byte that CopyOut
// leaves unwritten fails the zero checks on offsets 12, 44 and 64 to 599. While a task runs the
// copy also refreshes the elapsed time, so reading is not free of side effects.
Snapshot Read(CProgressInfoEx& p) {
  uint8_t r[600];
  std::memset(r, 0xCC, sizeof(r));
  p.CopyOut(r);
  Snapshot s;
  s.magic = vq::LoadU32(r, 0);
  s.steps = vq::LoadU32(r, 4);
  s.phase = vq::LoadU32(r, 8);
  s.elapsed = vq::LoadU32(r, 16);
  s.percent = vq::LoadU32(r, 20);
  s.phasePercent = vq::LoadU32(r, 24);
  s.totalBytes = vq::LoadU64(r, 28);
  s.doneBytes = vq::LoadU64(r, 36);
  s.result = vq::LoadU32(r, 48);
  s.state = vq::LoadU32(r, 52);
  s.copyBase = vq::LoadU32(r, 56);
  s.itemBase = vq::LoadU32(r, 60);
  EXPECT_EQ(0u, vq::LoadU32(r, 12));
  EXPECT_EQ(0u, vq::LoadU32(r, 44));
  for (int i = 64; i < 600; ++i) EXPECT_EQ(0, r[i]) << i;
  return s;
}

}  // namespace

TEST(Progress, RecordBeforeAnyTaskHoldsOnlyTheMagic) {
  CProgressInfoEx p;
  uint8_t r[600];
  std::memset(r, 0xCC, sizeof(r));
  p.CopyOut(r);
  // These bytes in little-endian order are the value 0x46425342 that the later tests load as one
  // word.
  const uint8_t magic[4] = {0x42, 0x53, 0x42, 0x46};
  EXPECT_EQ(0, std::memcmp(r, magic, 4));
  for (int i = 4; i < 600; ++i) ASSERT_EQ(0, r[i]) << i;
}

TEST(Progress, StartStepsElapsedAndEnd) {
  CVqManualClock clock;
  // The override is declared after the clock it points to, so it is destroyed first and never
  // refers to a dead clock.
  CVqClockOverride use(&clock);
  clock.SetTick(5000);
  CProgressInfoEx p;
  p.SetCheckOption(true);
  // The step count follows the options: 3 with the check option, then 4 once the package option is
  // set and Start is called again.
  p.Start(2, 3);
  Snapshot s = Read(p);
  EXPECT_EQ(3u, s.steps);
  EXPECT_EQ(3u, s.state);
  EXPECT_EQ(0u, s.percent);
  p.SetPackageOption(true);
  p.Start(2, 3);
  EXPECT_EQ(4u, Read(p).steps);

  // A value above the current percent replaces it, so the percent goes from 0 to 2 and then to 6.
  p.SetStep(2, false);
  EXPECT_EQ(2u, Read(p).percent);
  p.SetStep(6, false);
  EXPECT_EQ(6u, Read(p).percent);
  p.SetStep(6, false);  // not below: one more
  EXPECT_EQ(7u, Read(p).percent);

  clock.Advance(1234);
  EXPECT_EQ(1234u, Read(p).elapsed);  // a copy refreshes the time while a task runs
  p.End(0x2686041, 5);
  // Time moves on after End on purpose: a copy that still refreshed the record would show 2234
  // instead of 1234.
  clock.Advance(1000);
  s = Read(p);
  EXPECT_EQ(100u, s.percent);
  EXPECT_EQ(5u, s.state);
  EXPECT_EQ(0x2686041u, s.result);
  EXPECT_EQ(1234u, s.elapsed);  // frozen after the end
}

// Twelve items are completed against an estimate of ten. The third gives 90 * 3 / 10 + 6 = 33, the
// tenth reaches 96, and the two extra ones must stay there.
TEST(Progress, ItemsDriveThePercentTowards96) {
  SetEstimate(10);
  CProgressInfoEx p;
  p.Start(2, 3);
  p.SetStep(2, false);
  p.SetStep(6, false);
  // P = (96 - 6) * done / 10 + 6
  const uint32_t expected[] = {15, 24, 33, 42, 51, 60, 69, 78, 87, 96, 96, 96};
  for (uint32_t e : expected) {
    p.ItemDone();
    Snapshot s = Read(p);
    EXPECT_EQ(e, s.percent);
    // The base stays at the percent that stood before the first item. If it followed the current
    // percent, the second item would give 81 * 2 / 10 + 15 = 31 instead of 24.
    EXPECT_EQ(6u, s.itemBase);
  }
  // Items alone stop at 96; only the end of the task brings 100.
  p.End(0, 5);
  EXPECT_EQ(100u, Read(p).percent);
  CSingletonT<CBackupCommonData>::Instance().Release();
}

TEST(Progress, WithoutEstimateItemsLeaveThePercent) {
  SetEstimate(0);
  CProgressInfoEx p;
  p.Start(2, 3);
  p.SetStep(2, false);
  p.SetStep(6, false);
  // A total of 0 cannot be a divisor, so completed items must leave the percent where the last
  // step put it.
  for (int i = 0; i < 50; ++i) p.ItemDone();
  EXPECT_EQ(6u, Read(p).percent);
  CSingletonT<CBackupCommonData>::Instance().Release();
}

TEST(Progress, EachTaskCountsItsOwnItems) {
  CProgressInfoEx& p = CSingletonT<CProgressInfoEx>::Instance();
  {
    CTaskScope task;
    SetEstimate(4);  // the walk parses the filter after the task began
    p.Start(2, 3);
    p.SetStep(6, false);
    for (int i = 0; i < 4; ++i) p.ItemDone();
    EXPECT_EQ(96u, Read(p).percent);
    p.End(0, 5);
  }
  // The second task has a filter of 2 items; it starts again from 6.
  {
    CTaskScope task;
    SetEstimate(2);
    p.Start(2, 3);
    p.SetStep(6, false);
    // One item must count as the first of two. If the four items of the earlier task were still
    // counted, the result would be held at 96 instead of 51.
    p.ItemDone();
    EXPECT_EQ(51u, Read(p).percent);  // (96 - 6) * 1 / 2 + 6
    p.End(0, 5);
  }
  CSingletonT<CBackupCommonData>::Instance().Release();
}

TEST(Progress, OfferedBytesCopyAndCheckPercentages) {
  CProgressInfoEx p;
  p.Start(2, 3);
  p.AddBytes(100);  // no byte total: only the count moves
  Snapshot s = Read(p);
  EXPECT_EQ(100u, s.doneBytes);
  EXPECT_EQ(0u, s.percent);

  p.SetStep(40, false);
  p.SetCopyPercent(50);  // 99 >> 2 = 24; 24 * 50 / 100 + 40
  s = Read(p);
  EXPECT_EQ(3u, s.phase);
  EXPECT_EQ(50u, s.phasePercent);
  EXPECT_EQ(40u, s.copyBase);
  EXPECT_EQ(52u, s.percent);
  // The base is still 40 and not the 52 reached before: 24 * 100 / 100 + 40 = 64.
  p.SetCopyPercent(100);
  EXPECT_EQ(64u, Read(p).percent);

  p.SetCheckOption(true);  // 89 >> 2 = 22
  // The share shrinks while the base stays at 40, so 22 + 40 = 62, and the percent may fall below
  // the earlier 64.
  p.SetCopyPercent(100);
  EXPECT_EQ(62u, Read(p).percent);

  // The check percentage is stored as given, without a limit at 100, and the overall percent is
  // set anew, here down from 62 to 25.
  p.SetCheckPercent(255);
  s = Read(p);
  EXPECT_EQ(4u, s.phase);
  EXPECT_EQ(255u, s.phasePercent);
  EXPECT_EQ(25u, s.percent);
}

TEST(Progress, HandlerCopiesTheSharedRecord) {
  CProgressHandler handler;
  EXPECT_EQ(1, handler.Begin());
  // The handler is given no record; it must find the one in the singleton that is changed here.
  CSingletonT<CProgressInfoEx>::Instance().Start(2, 3);
  CSingletonT<CProgressInfoEx>::Instance().SetStep(2, false);
  uint8_t r[600];
  handler.CopyProgress(r);
  EXPECT_EQ(0x46425342u, vq::LoadU32(r, 0));
  EXPECT_EQ(2u, vq::LoadU32(r, 20));
  EXPECT_EQ(1, handler.Finish());
}

TEST(Progress, PolledFromAnotherThreadWhileItemsComplete) {
  const uint32_t items = 400;
  CProgressInfoEx& p = CSingletonT<CProgressInfoEx>::Instance();
  CProgressHandler handler;
  handler.Begin();
  {
    CTaskScope task;
    // The estimate of 200 is used up halfway through the 400 items, so the second half shows
    // whether the percent holds at 96.
    SetEstimate(items / 2);  // the walk finds more items than estimated
    p.Start(2, 3);
    p.SetStep(2, false);
    p.SetStep(6, false);

    std::atomic<bool> ended{false};
    std::atomic<uint32_t> samples{0}, badMagic{0}, falls{0}, overCeiling{0}, last{0};
    std::atomic<bool> sawHundred{false};
    // The thread captures the locals by reference, so it must be joined before this block ends. It
    // only counts what it sees, and the checks run on the main thread after the join.
    std::thread host([&] {
      uint32_t previous = 0;
      for (;;) {
        // The flag is read before the copy. Once it is true End has already run, so the last
        // sample must show 100; read after the copy, it could end the loop on a sample taken
        // before End.
        bool done = ended.load();
        uint8_t r[600];
        handler.CopyProgress(r);
        uint32_t percent = vq::LoadU32(r, 20);
        uint32_t state = vq::LoadU32(r, 52);
        ++samples;
        if (vq::LoadU32(r, 0) != 0x46425342u) ++badMagic;
        if (percent < previous) ++falls;
        // State and percent come from one copy, so a running state next to a percent above 96
        // would mean a record caught halfway through End.
        if (state == 3 && percent > 96) ++overCeiling;
        if (state == 5 && percent == 100) sawHundred = true;
        previous = percent;
        last = percent;
        if (done) break;
        std::this_thread::yield();
      }
    });
    for (uint32_t i = 0; i < items; ++i) {
      p.ItemDone();
      // Giving up the processor every 16 items lets the polling thread take samples between them.
      if (i % 16 == 0) std::this_thread::yield();
    }
    p.End(0, 5);
    // This must follow End, because the polling thread takes its final sample on the strength of
    // this flag.
    ended = true;
    host.join();

    EXPECT_GT(samples.load(), 1u);
    EXPECT_EQ(0u, badMagic.load());
    EXPECT_EQ(0u, falls.load());
    EXPECT_EQ(0u, overCeiling.load());
    EXPECT_TRUE(sawHundred.load());
    EXPECT_EQ(100u, last.load());
  }
  CSingletonT<CBackupCommonData>::Instance().Release();
}
