// The page allocator: MEM_RESET of a range inside a block gives the whole
// pages in it back to the system and keeps the rest of the block as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Win32/VirtualMemory.h"
#include "tests/support/ResidentPages.h"

namespace {

const size_t kPage = vqtest::PageBytes();

// For each page of [block, block + pages * kPage): whether it is resident.
std::vector<bool> Resident(const uint8_t* block, size_t pages) { return vqtest::ResidentPages(block, pages * kPage); }

TEST(VirtualMemoryTest, ResetGivesBackTheWholePagesOfTheRangeOnly) {
  struct Case {
    size_t offset, size;  // of the reset range, in bytes
    std::vector<bool> resident;
  };
  const size_t p = kPage;
  const Case cases[] = {
      {0, 6 * p, {false, false, false, false, false, false}}, {p, 2 * p, {true, false, false, true, true, true}},
      {p / 2, 3 * p, {true, false, false, true, true, true}},  // the part pages stay
      {p + 1, p - 2, {true, true, true, true, true, true}},    // no whole page
      {5 * p, p, {true, true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 6 * p, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 6 * p; ++i) block[i] = static_cast<uint8_t>(i % 251 + 1);
    EXPECT_EQ(VirtualAlloc(block + c.offset, c.size, MEM_RESET, PAGE_READWRITE), block + c.offset);
    EXPECT_EQ(Resident(block, 6), c.resident);
    for (size_t page = 0; page < 6; ++page) {
      if (!c.resident[page]) continue;
      for (size_t i = page * p; i < (page + 1) * p; ++i) ASSERT_EQ(block[i], i % 251 + 1) << i;
    }
    std::memset(block, 0x5a, 6 * p);  // written again, every page is the block's
    EXPECT_EQ(Resident(block, 6), std::vector<bool>(6, true));
    EXPECT_EQ(block[6 * p - 1], 0x5a);
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
  }
  EXPECT_EQ(VirtualAlloc(nullptr, p, MEM_RESET, PAGE_READWRITE), nullptr);
}

}  // namespace
