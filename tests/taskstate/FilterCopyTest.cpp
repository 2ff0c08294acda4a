// The plug-in's filter copy through the Pelvra stand-in: the copy, the
// matcher's answers, and the depth counts with the item estimate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/FilterParser.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/NodeInfoData.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/VQFilterWrapper.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a refused path is
// reported and the block is still built.
std::vector<uint8_t> Block(const std::vector<std::u16string>& paths) {
  CFilterBlockBuilder b;
  for (const auto& p : paths) EXPECT_TRUE(b.AddPath(p));
  return b.Build();
}

// The tests share one process-wide CBackupCommonData. Each test runs between its own Init and
// Release, and ParseWithoutItemsOrCopy relies on finding no filter copy at its start.
class FilterCopy : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, Data().Init()); }
  void TearDown() override { Data().Release(); }
  static CBackupCommonData& Data() { return CSingletonT<CBackupCommonData>::Instance(); }
};

}  // namespace

TEST_F(FilterCopy, CopyIsTakenAndTheHostsBlockMayGo) {
  std::vector<uint8_t> block = Block({u"SG1\\DB1"});
  ASSERT_EQ(0u, Data().SetFilter(block.data(), false));
  std::vector<uint8_t> original = block;
  // Overwriting the source makes the comparison below fail if the stored filter still points into
  // it.
  block.assign(block.size(), 0xEE);  // the host reuses its memory
  ASSERT_NE(nullptr, Data().GetFilterBlock());
  EXPECT_EQ(0, std::memcmp(original.data(), Data().GetFilterBlock(), original.size()));
  EXPECT_EQ(original.size(), Data().GetFilter()->GetBlockSize());

  CVQFilterWrapper* filter = Data().GetFilter();
  // MatchItem sets the place that the following TestName and TestWildcards calls refer to; the
  // empty path is the top level.
  ASSERT_EQ(0u, filter->MatchItem(u""));
  // Here 1 means selected, the reverse of CFilterMatcher::TestName, where 0 does. SG1 is selected
  // because it leads to SG1\DB1.
  EXPECT_EQ(1, filter->TestName(u"SG1", 1));
  EXPECT_EQ(0, filter->TestName(u"SG2", 1));
  // Asks whether everything below the current place is selected. At the top only DB1's branch is,
  // so the answer is no; at SG1\DB1 itself it becomes yes.
  EXPECT_EQ(0, filter->TestWildcards());
  ASSERT_EQ(0u, filter->MatchItem(u"SG1\\DB1"));
  EXPECT_EQ(1, filter->TestWildcards());
  EXPECT_EQ(0x245u, vq::ErrorKind(filter->MatchItem(nullptr)));
  // TestName has only yes or no to give, so a null name counts as not selected instead of giving
  // an error code.
  EXPECT_EQ(0, filter->TestName(nullptr, 1));
}

TEST_F(FilterCopy, ExtraPartIsCopiedOnlyOnRequest) {
  std::vector<uint8_t> block = Block({u"*"});
  // The size field and the eight appended bytes must agree, since the copy's length is worked out
  // from the block's own fields.
  vq::StoreU32(block.data(), FilterBlock::kExtraSize, 8);
  block.insert(block.end(), 8, 0x5A);
  ASSERT_EQ(0u, Data().SetFilter(block.data(), false));
  EXPECT_EQ(block.size() - 8, Data().GetFilter()->GetBlockSize());
  // A second SetFilter replaces the first copy, so the size grows by exactly the 8 extra bytes.
  ASSERT_EQ(0u, Data().SetFilter(block.data(), true));
  EXPECT_EQ(block.size(), Data().GetFilter()->GetBlockSize());
  EXPECT_EQ(0x5A, Data().GetFilterBlock()[block.size() - 1]);
}

TEST_F(FilterCopy, WithoutCopyTheWrapperAnswersNo) {
  // A wrapper of its own, never given a block; it does not fall back to the copy in the shared
  // data.
  CVQFilterWrapper filter;
  EXPECT_EQ(5u, vq::ErrorKind(filter.MatchItem(u"")));
  EXPECT_EQ(0, filter.TestName(u"SG1", 1));
  EXPECT_EQ(0, filter.TestWildcards());
  EXPECT_EQ(0x245u, vq::ErrorKind(Data().SetFilter(nullptr, false)));
}

TEST_F(FilterCopy, DepthCountsAndItemEstimate) {
  struct Case {
    std::vector<std::u16string> paths;
    uint32_t counters[4];
    uint32_t threeLevel;
    uint32_t fourLevel;
  } cases[] = {
      {{u"*"}, {1, 0, 0, 0}, 64, 128},
      {{u"SG1"}, {1, 0, 0, 0}, 64, 128},
      {{u"SG1\\DB1"}, {0, 1, 0, 0}, 8, 64},
      {{u"SG1/DB1\\Alice"}, {0, 0, 1, 0}, 1, 8},
      {{u"SG1\\DB1\\Alice\\Inbox"}, {0, 0, 0, 1}, 0, 1},               // three separators
      {{u"SG1\\DB1\\Alice\\Inbox\\Sub\\Deeper"}, {0, 0, 0, 1}, 0, 1},  // four and more
      {{u"a/b/c/d"}, {0, 0, 0, 1}, 0, 1},
      {{u"SG1", u"SG2\\DB1", u"SG2\\DB2\\Bob", u"SG2\\DB2\\Eve"}, {1, 1, 2, 0}, 64 + 8 + 2, 128 + 64 + 16},
      {{u"\\leading"}, {0, 1, 0, 0}, 8, 64},  // separators are counted as they stand
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block = Block(c.paths);
    ASSERT_EQ(0u, Data().SetFilter(block.data(), false));
    uint32_t counters[4] = {0, 0, 0, 0};
    CFilterParser parser;
    ASSERT_EQ(0u, parser.Parse(counters));
    EXPECT_EQ(c.paths.size(), parser.GetItemCount());
    for (int d = 0; d < 4; ++d) EXPECT_EQ(c.counters[d], counters[d]) << d << " " << c.threeLevel;
    CNodeInfoData info;
    info.Reset();
    info.Parse(true);
    EXPECT_EQ(c.threeLevel, info.GetEstimatedTotal());
    info.Reset();
    info.Parse(false);
    EXPECT_EQ(c.fourLevel, info.GetEstimatedTotal());
  }
}

TEST_F(FilterCopy, ParseWithoutItemsOrCopy) {
  CNodeInfoData info;
  info.Reset();
  info.Parse(true);  // no copy at all
  EXPECT_EQ(0u, info.GetEstimatedTotal());
  uint32_t counters[4] = {0, 0, 0, 0};
  CFilterParser parser;
  // The same kind 5 that the wrapper reports when it has no copy.
  EXPECT_EQ(5u, vq::ErrorKind(parser.Parse(counters)));

  // A block claiming items it does not hold: the first read fails, nothing
  // is counted, and the estimate falls back to the item count.
  std::vector<uint8_t> block = Block({u"SG1"});
  // The block was built with one path but now claims two.
  vq::StoreU32(block.data(), FilterBlock::kItemCount, 2);
  vq::StoreU32(block.data(), FilterBlock::kHeaderSize, 60);
  ASSERT_EQ(0u, Data().SetFilter(block.data(), false));
  EXPECT_EQ(0x245u, vq::ErrorKind(parser.Parse(counters)));
  // Would be 1 if SG1 had been counted before the failure.
  EXPECT_EQ(0u, counters[0]);
  info.Reset();
  info.Parse(true);
  // With the counters at zero the claimed count of 2 is used as it stands, without a weight.
  EXPECT_EQ(2u, info.GetEstimatedTotal());
}

// The number of items seen is the answer only while the four counters are zero. {0, 0, 0, 9} with
// three levels gives 0 although 9 items were seen, because the last counter weighs nothing there.
// {1, 1, 1, 1} with four levels gives 128 + 64 + 8 + 1 = 201.
TEST(NodeInfoEstimate, Weights) {
  struct Case {
    uint32_t counters[4];
    uint32_t seen;
    bool threeLevel;
    uint32_t expected;
  } cases[] = {
      {{0, 0, 0, 0}, 0, true, 0},   {{0, 0, 0, 0}, 7, true, 7},    {{0, 0, 0, 0}, 7, false, 7},
      {{2, 0, 0, 0}, 2, true, 128}, {{0, 3, 0, 0}, 3, true, 24},   {{0, 0, 5, 0}, 5, true, 5},
      {{0, 0, 0, 9}, 9, true, 0},   {{1, 1, 1, 1}, 4, false, 201}, {{0, 0, 0, 9}, 9, false, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, CNodeInfoData::Estimate(c.counters, c.seen, c.threeLevel)) << c.expected;
}
