// The filter rules of the Pelvra module: what an item selects, whole
// subtrees, and blocks whose sizes do not hold their items.
#include <gtest/gtest.h>

#include <vector>

#include "ExchangeBackup/FilterBlock.h"
#include "ExchangeBackup/LeBytes.h"
#include "Platform/Siblings/Pelvra/FilterMatcher.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"

namespace {

std::vector<uint8_t> Block(std::initializer_list<std::u16string> paths) {
  CFilterBlockBuilder b;
  for (const auto& p : paths) EXPECT_TRUE(b.AddPath(p));
  return b.Build();
}

// 0 selected, 1 not (the module's answer).
uint32_t Ask(const std::vector<uint8_t>& block, const char16_t* context, const char16_t* name, uint32_t flag = 1) {
  CFilterMatcher m;
  EXPECT_EQ(0u, m.SetContext(context, block.data()));
  return m.TestName(name, block.data(), flag);
}

}  // namespace

TEST(FilterMatcher, ItemSelectsItselfItsSubtreeAndItsAncestors) {
  std::vector<uint8_t> block = Block({u"First Storage Group\\Mailbox Database\\Alice"});
  struct Case {
    const char16_t* context;
    const char16_t* name;
    uint32_t expected;
  } cases[] = {
      {u"", u"First Storage Group", 0},                  // ancestor
      {u"", u"Second Storage Group", 1},                 // sibling branch
      {u"First Storage Group", u"Mailbox Database", 0},  // ancestor
      {u"First Storage Group", u"Public Folder Database", 1},
      {u"First Storage Group\\Mailbox Database", u"Alice", 0},  // the item
      {u"First Storage Group\\Mailbox Database", u"alice", 0},  // case-blind
      {u"First Storage Group\\Mailbox Database", u"Bob", 1},
      {u"First Storage Group\\Mailbox Database", u"Alice2", 1},            // not a prefix match
      {u"First Storage Group/Mailbox Database\\Alice", u"Inbox", 0},       // under the item
      {u"first storage group\\\\mailbox database\\alice\\", u"Inbox", 0},  // empty levels ignored
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Ask(block, c.context, c.name)) << c.expected;
}

TEST(FilterMatcher, WholeSubtreeOnlyAtOrBelowAnItem) {
  std::vector<uint8_t> block = Block({u"SG1\\DB1", u"SG2"});
  const char16_t* every = CFilterMatcher::kEveryName;
  EXPECT_EQ(1u, Ask(block, u"", every, 0));          // the server is not wholly selected
  EXPECT_EQ(1u, Ask(block, u"SG1", every, 0));       // only DB1 of SG1
  EXPECT_EQ(0u, Ask(block, u"SG1\\DB1", every, 0));  // the item itself
  EXPECT_EQ(0u, Ask(block, u"SG1\\DB1\\Bob", every, 0));
  EXPECT_EQ(0u, Ask(block, u"SG2", every, 0));
  // With flag 1 the text is an ordinary (unlikely) name.
  EXPECT_EQ(1u, Ask(block, u"SG1", every, 1));
}

TEST(FilterMatcher, StarSelectsEverything) {
  std::vector<uint8_t> block = Block({u"*"});
  EXPECT_EQ(0u, Ask(block, u"", u"Any Group"));
  EXPECT_EQ(0u, Ask(block, u"", CFilterMatcher::kEveryName, 0));
  EXPECT_EQ(0u, Ask(block, u"A\\B\\C", u"D"));
}

TEST(FilterMatcher, EmptyFilterSelectsNothing) {
  std::vector<uint8_t> block(56, 0);
  vq::StoreU32(block.data(), 4, 56);
  vq::StoreU32(block.data(), 8, 57);
  block.push_back(0);
  EXPECT_EQ(1u, Ask(block, u"", u"SG1"));
  EXPECT_EQ(1u, Ask(block, u"", CFilterMatcher::kEveryName, 0));
}

TEST(FilterMatcher, BlockThatDoesNotHoldItsItemsIsRefused) {
  std::vector<uint8_t> block = Block({u"SG1", u"SG2"});
  uint8_t item[FilterItemRecord::kSize];
  ASSERT_EQ(0u, CFilterMatcher::ReadItem(block.data(), 1, item));
  EXPECT_EQ(u'S', vq::LoadU16(item, 4));
  EXPECT_EQ(0x245u, vq::ErrorKind(CFilterMatcher::ReadItem(block.data(), 2, item)));
  // A count larger than the block holds.
  vq::StoreU32(block.data(), 12, 3);
  EXPECT_EQ(0x245u, vq::ErrorKind(CFilterMatcher::ReadItem(block.data(), 2, item)));
  CFilterMatcher m;
  EXPECT_EQ(0x245u, vq::ErrorKind(m.SetContext(u"", block.data())));
  EXPECT_EQ(0x245u, vq::ErrorKind(m.TestName(u"SG1", block.data(), 1)));
  // A count so large that the item offset would wrap.
  vq::StoreU32(block.data(), 12, 0xFFFFFFFFu);
  EXPECT_EQ(0x245u, vq::ErrorKind(CFilterMatcher::ReadItem(block.data(), 0xFFFFFFF0u, item)));
  EXPECT_EQ(0x245u, vq::ErrorKind(m.TestName(nullptr, block.data(), 1)));
}
