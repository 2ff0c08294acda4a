// Which pages of a range are in memory, as the system tells (mincore).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqtest {

inline size_t PageBytes() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// For each page of [start, start + bytes), start page-aligned: whether it is resident.
inline std::vector<bool> ResidentPages(const void* start, size_t bytes) {
  const size_t page = PageBytes();
  std::vector<unsigned char> flags((bytes + page - 1) / page);
  EXPECT_EQ(::mincore(const_cast<void*>(start), bytes, flags.data()), 0);
  std::vector<bool> out;
  out.reserve(flags.size());
  for (unsigned char f : flags) out.push_back((f & 1) != 0);
  return out;
}

}  // namespace vqtest
