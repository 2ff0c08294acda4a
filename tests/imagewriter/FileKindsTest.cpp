// The six file kinds behind CreateQfFile, operation by operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/QfCacheFile.h"
#include "ExchangeBackup/ImageProc/QfFile.h"
#include "ExchangeBackup/ImageProc/QfMemFile.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/FileFaults.h"
#include "Platform/Win32/VirtualMemory.h"
#include "tests/imagewriter/TestSupport.h"
#include "tests/support/ScopedEnv.h"

namespace {

using vq::ErrorKind;

class FileKindsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    vqtest::ClearFileFaults();
    vqtest::ClearVirtualAllocFaults();
  }
  vqtest::TestFolder dir;
};

TEST_F(FileKindsTest, FactoryMakesKindsZeroToFive) {
  for (uint32_t kind : {0u, 1u, 2u, 4u, 5u}) EXPECT_TRUE(CreateQfFile(kind, 0, nullptr, nullptr)) << kind;
  EXPECT_FALSE(CreateQfFile(6, 0, nullptr, nullptr));
  EXPECT_FALSE(CreateQfFile(0xFFFFFFFF, 0, nullptr, nullptr));
}

// The plain kinds against one existing file and one missing file.
TEST_F(FileKindsTest, PlainKindsOpenReadWriteAndSetEnd) {
  struct Case {
    uint32_t kind;
    bool opensMissing;  // open or create
    bool writes;
    bool setEndCuts;
  } cases[] = {{0, false, false, false}, {4, false, true, true}, {5, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string name = "plain" + std::to_string(c.kind);
    vqt::WriteAll(dir.File(name), vqt::Pattern(100, c.kind));
    CRefPtr<CQfFile> f = CreateQfFile(c.kind, 0, nullptr, nullptr);
    CRefPtr<CQfFile> missing = CreateQfFile(c.kind, 0, nullptr, nullptr);
    vq::ErrorCode rc = missing->Open(dir.Wide(name + ".missing").c_str());
    EXPECT_EQ(c.opensMissing ? 0u : 0x105u, ErrorKind(rc));

    ASSERT_EQ(0u, f->Open(dir.Wide(name).c_str()));
    EXPECT_EQ(100u, f->GetSize());
    uint8_t buf[10];
    DWORD n = 0;
    ASSERT_EQ(0u, f->Seek(90, 0, 0));
    ASSERT_EQ(0u, f->Read(buf, 10, &n));
    EXPECT_EQ(10u, n);
    EXPECT_EQ(0, std::memcmp(buf, vqt::Pattern(100, c.kind).data() + 90, 10));
    ASSERT_EQ(0u, f->Seek(static_cast<DWORD>(-50), -1, 2));  // 50 before the end
    EXPECT_EQ(c.writes ? 0u : 0x107u, ErrorKind(f->Write("abc", 3, &n)));
    EXPECT_EQ(0u, f->SetEnd());
    EXPECT_EQ(c.setEndCuts ? 53u : 100u, f->GetSize());
    EXPECT_EQ(9u, ErrorKind(f->Read(nullptr, 1, &n)));
    EXPECT_EQ(0u, f->Close());
    EXPECT_EQ(~0ull, f->GetSize());  // nothing open
    EXPECT_EQ(5u, ErrorKind(f->Read(buf, 1, &n)));
  }
}

// A memory file larger than its blocks in memory keeps the older ones in a
// temporary file, and every byte reads back as written, also after rewrites
// that cross a block boundary in the part on disk; without a temporary
// folder every block stays in memory.
TEST_F(FileKindsTest, LargeMemoryFileMovesOlderBlocksToATemporaryFile) {
  vqtest::ScopedEnv env;
  for (bool haveTemp : {true, false}) {
    if (!haveTemp) env.Set("TMPDIR", "/nonexistent-vq-folder/");
    CQfMemFile f;
    const size_t before = vqtest::LiveVirtualAllocations();
    const size_t total = 12 * CQfMemFile::kBlockSize + 12345;
    std::vector<uint8_t> data = vqt::Pattern(total, 5);
    DWORD n = 0;
    for (size_t at = 0; at < total; at += 100003) {
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(100003, total - at));
      ASSERT_EQ(0u, f.Write(data.data() + at, piece, &n));
    }
    ASSERT_EQ(total, f.GetSize());
    if (haveTemp) {
      EXPECT_LE(f.ResidentBlocks(), CQfMemFile::kResidentBlocks);
      EXPECT_LE(vqtest::LiveVirtualAllocations(), before + CQfMemFile::kResidentBlocks);
    } else {
      EXPECT_EQ(f.ResidentBlocks(), 13u);
    }
    // Rewrites across the boundary of blocks 1 and 2 (in the file) and of the
    // oldest block in memory.
    for (uint64_t at : {2ull * CQfMemFile::kBlockSize - 3, 5ull * CQfMemFile::kBlockSize - 2}) {
      ASSERT_EQ(0u, vq::SeekQfFile(&f, at));
      ASSERT_EQ(0u, f.Write("ABCDEF", 6, &n));
      std::memcpy(data.data() + at, "ABCDEF", 6);
    }
    std::vector<uint8_t> back(total);
    ASSERT_EQ(0u, vq::SeekQfFile(&f, 0));
    ASSERT_EQ(0u, f.Read(back.data(), static_cast<DWORD>(total), &n));
    EXPECT_EQ(total, n);
    EXPECT_TRUE(back == data) << haveTemp;
    EXPECT_EQ(0u, f.Close());
    EXPECT_EQ(before, vqtest::LiveVirtualAllocations());
  }
}

// Reads of the part in the temporary file are served from pages held in
// memory: a write made after a read is seen by the next read, in the page
// held and across the edge of two pages, also after the pages were reused
// for other reads.
TEST_F(FileKindsTest, MemoryFileReadsBackRewritesOfThePartOnDisk) {
  CQfMemFile f;
  const size_t total = 4 * CQfMemFile::kBlockSize + 777;
  std::vector<uint8_t> data = vqt::Pattern(total, 9);
  DWORD n = 0;
  ASSERT_EQ(0u, f.Write(data.data(), static_cast<DWORD>(total), &n));
  ASSERT_LE(f.ResidentBlocks(), CQfMemFile::kResidentBlocks);
  auto expectSame = [&](uint64_t at, size_t length) {
    std::vector<uint8_t> back(length);
    ASSERT_EQ(0u, vq::SeekQfFile(&f, at));
    ASSERT_EQ(0u, f.Read(back.data(), static_cast<DWORD>(length), &n));
    ASSERT_EQ(length, n);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) << at;
  };
  const uint64_t edge = 3ull * CQfMemFile::kPageSize;  // two pages meet here, inside block 0
  for (uint64_t at : {uint64_t{100}, edge - 4}) {
    expectSame(at, 16);
    ASSERT_EQ(0u, vq::SeekQfFile(&f, at));
    ASSERT_EQ(0u, f.Write("rewritten", 9, &n));
    std::memcpy(data.data() + at, "rewritten", 9);
    expectSame(at - 50, 120);
  }
  // More pages than are held, then the rewritten ones again.
  expectSame(0, 2 * CQfMemFile::kBlockSize);
  expectSame(edge - 60, 80);
  expectSame(0, total);
}

TEST_F(FileKindsTest, MemoryFileGrowsInBlocksAndBoundsItsPosition) {
  CRefPtr<CQfFile> f = CreateQfFile(2, 0, nullptr, nullptr);
  ASSERT_EQ(0u, f->Open(u""));
  size_t before = vqtest::LiveVirtualAllocations();
  std::vector<uint8_t> data = vqt::Pattern(0x80001, 3);
  DWORD n = 0;
  ASSERT_EQ(0u, f->Write(data.data(), static_cast<DWORD>(data.size()), &n));
  EXPECT_EQ(0x80001u, n);
  EXPECT_EQ(0x80001u, f->GetSize());
  EXPECT_EQ(before + 2, vqtest::LiveVirtualAllocations());  // two blocks
  EXPECT_EQ(9u, ErrorKind(f->Seek(0x80002, 0, 0)));
  EXPECT_EQ(9u, ErrorKind(f->Seek(static_cast<DWORD>(-1), -1, 0)));
  EXPECT_EQ(0u, f->Seek(0x80001, 0, 0));  // the size itself is allowed
  EXPECT_EQ(0u, f->Seek(static_cast<DWORD>(-0x10), -1, 1));
  std::vector<uint8_t> back(100);
  ASSERT_EQ(0u, f->Read(back.data(), 100, &n));
  EXPECT_EQ(16u, n);  // cut at the size
  EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 0x80001 - 16, 16));
  // A rewrite in the middle crosses the block boundary without moving data.
  ASSERT_EQ(0u, f->Seek(0x7FFFE, 0, 0));
  ASSERT_EQ(0u, f->Write("WXYZ", 4, &n));
  ASSERT_EQ(0u, f->Seek(0x7FFFD, 0, 0));
  ASSERT_EQ(0u, f->Read(back.data(), 6, &n));
  EXPECT_EQ(std::string("WXYZ"), std::string(reinterpret_cast<char*>(back.data()) + 1, 4));
  EXPECT_EQ(0u, f->SetEnd());
  EXPECT_EQ(0u, f->Flush());
  EXPECT_EQ(0u, f->Close());
  EXPECT_EQ(0u, f->GetSize());
  EXPECT_EQ(before, vqtest::LiveVirtualAllocations());
  vqtest::FailVirtualAlloc(0, 1);
  EXPECT_EQ(8u, ErrorKind(f->Write("a", 1, &n)));
  EXPECT_EQ(0u, f->Write("a", 1, &n));  // the file stays usable
}

TEST_F(FileKindsTest, CacheFileSizesItsCacheByTheRate) {
  struct Case {
    uint32_t rate;
    uint32_t cache;
    uint32_t limit;
  } cases[] = {
      {0, 0x400000, 0xFFFFFFFF}, {0x100000, 0x100000, 0x100000}, {0x500000, 0x400000, 0x500000}, {4096, 4096, 4096}};
  for (const Case& c : cases) {
    CQfCacheFile f(c.rate, nullptr, nullptr);
    EXPECT_EQ(c.cache, f.CacheSize()) << c.rate;
    EXPECT_EQ(c.limit, f.RateLimit()) << c.rate;
  }
}

TEST_F(FileKindsTest, CacheFileWritesBehindAndCutsALeftoverTail) {
  vqt::WriteAll(dir.File("vol"), std::vector<uint8_t>(6 << 20, 0xEE));  // a longer leftover file
  CRefPtr<CQfFile> f = CreateQfFile(1, 0, nullptr, nullptr);
  ASSERT_EQ(0u, f->Open(dir.Wide("vol").c_str()));
  std::vector<uint8_t> data = vqt::Pattern((4 << 20) + 4096, 4);
  DWORD n = 0;
  ASSERT_EQ(0u, f->Write(data.data(), 100, &n));
  EXPECT_EQ((6u << 20) + 100, f->GetSize());  // file plus cache fill
  ASSERT_EQ(0u, f->Write(data.data() + 100, static_cast<DWORD>(data.size() - 100), &n));
  EXPECT_EQ(data.size() - 100, n);
  uint8_t buf[4];
  EXPECT_EQ(0u, f->Read(buf, 4, &n));  // reading does nothing
  EXPECT_EQ(0u, f->Seek(0, 0, 0));
  EXPECT_EQ(0u, f->SetEnd());
  ASSERT_EQ(0u, f->Close());
  EXPECT_EQ(data, vqt::ReadAll(dir.File("vol")));

  // Reopened and closed without a write, the content stays.
  ASSERT_EQ(0u, f->Open(dir.Wide("vol").c_str()));
  ASSERT_EQ(0u, f->Close());
  EXPECT_EQ(data.size(), vqt::ReadAll(dir.File("vol")).size());
}

TEST_F(FileKindsTest, CacheFileCloseKeepsTheCacheWhenItsLastWriteFails) {
  CRefPtr<CQfFile> f = CreateQfFile(1, 0, nullptr, nullptr);
  ASSERT_EQ(0u, f->Open(dir.Wide("cache-full.vol").c_str()));
  std::vector<uint8_t> data = vqt::Pattern(8192, 5);
  DWORD n = 0;
  ASSERT_EQ(0u, f->Write(data.data(), 8192, &n));
  vqtest::InjectDiskFullAfter(4096, "cache-full");
  EXPECT_EQ(0xBu, ErrorKind(f->Close()));  // no callback: the full disk stops it
  EXPECT_EQ(8192u, f->GetSize());          // still open: 4096 on disk, 4096 still cached
  vqtest::ClearFileFaults();
  ASSERT_EQ(0u, f->Close());
  // The second close writes only what the first did not.
  EXPECT_EQ(data, vqt::ReadAll(dir.File("cache-full.vol")));
}

// Small writes gather in the cache; a block-sized write sends the cache and
// its own whole sectors out at once: the file holds every byte in order.
TEST_F(FileKindsTest, CacheFileKeepsTheOrderOfCachedAndDirectWrites) {
  CRefPtr<CQfFile> f = CreateQfFile(1, 0, nullptr, nullptr);
  ASSERT_EQ(0u, f->Open(dir.Wide("mixed").c_str()));
  std::vector<uint8_t> all = vqt::Pattern(24 << 20, 8);
  const uint32_t sizes[] = {100, 300000, 70000, 1, 65535, 0x50000, 4096, 512, 0x40020, 9000, 3 << 20, 65536};
  size_t at = 0;
  for (int round = 0; round < 4; ++round) {
    for (uint32_t n : sizes) {
      DWORD written = 0;
      ASSERT_EQ(0u, f->Write(all.data() + at, n, &written)) << n;
      EXPECT_EQ(n, written);
      at += n;
      EXPECT_EQ(at, f->GetSize());
    }
  }
  // An unbuffered file ends on a whole sector, as a volume does.
  DWORD written = 0;
  const uint32_t pad = static_cast<uint32_t>((512 - at % 512) % 512);
  if (pad > 0) {
    ASSERT_EQ(0u, f->Write(all.data() + at, pad, &written));
  }
  at += pad;
  ASSERT_EQ(0u, f->Close());
  all.resize(at);
  EXPECT_EQ(all, vqt::ReadAll(dir.File("mixed")));
}

// A full disk during a block-sized write: the write fails, and a close tried
// again afterwards writes each byte once.
TEST_F(FileKindsTest, CacheFileDirectWriteFailureLeavesEachByteForOneLaterWrite) {
  struct Case {
    uint64_t fullAfter;  // bytes the disk still takes
    size_t kept;         // bytes in the file after the second close
  } cases[] = {
      {0, 512},              // the cache cannot go out: the block is not taken
      {512 + 8192, 300544},  // part of the block reached the file: the rest stays cached
  };
  for (const Case& c : cases) {
    const std::string name = "direct-full-" + std::to_string(c.fullAfter);
    CRefPtr<CQfFile> f = CreateQfFile(1, 0, nullptr, nullptr);
    ASSERT_EQ(0u, f->Open(dir.Wide(name).c_str()));
    std::vector<uint8_t> data = vqt::Pattern(300544, 9);
    DWORD n = 0;
    ASSERT_EQ(0u, f->Write(data.data(), 512, &n));
    vqtest::InjectDiskFullAfter(c.fullAfter, name);
    EXPECT_EQ(0xBu, ErrorKind(f->Write(data.data() + 512, 300032, &n))) << c.fullAfter;
    vqtest::ClearFileFaults();
    ASSERT_EQ(0u, f->Close());
    data.resize(c.kept);
    EXPECT_EQ(data, vqt::ReadAll(dir.File(name))) << c.fullAfter;
  }
}

TEST_F(FileKindsTest, CacheFileHoldsFullCacheWritesToTheRate) {
  CVqManualClock clock;
  CVqClockOverride use(&clock);
  const uint32_t rate = 0x100000;  // 1 MiB per second
  CRefPtr<CQfFile> f = CreateQfFile(1, rate, nullptr, nullptr);
  ASSERT_EQ(0u, f->Open(dir.Wide("slow").c_str()));
  std::vector<uint8_t> mib = vqt::Pattern(rate, 6);
  DWORD n = 0;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0u, f->Write(mib.data(), rate, &n));
  ASSERT_EQ(0u, f->Close());
  // Ten full caches of one second each: the writer waited about nine seconds
  // behind the first.
  EXPECT_GE(clock.TickCount64(), 8000u);
  EXPECT_LE(clock.TickCount64(), 11000u);
  EXPECT_EQ(10u * rate, vqt::ReadAll(dir.File("slow")).size());
}

TEST_F(FileKindsTest, CacheFileWithoutItsCacheRefusesWrites) {
  vqtest::FailVirtualAlloc(0, 1);
  CRefPtr<CQfFile> f = CreateQfFile(1, 0, nullptr, nullptr);
  ASSERT_TRUE(f);
  ASSERT_EQ(0u, f->Open(dir.Wide("nocache").c_str()));
  DWORD n = 0;
  EXPECT_EQ(9u, ErrorKind(f->Write("x", 1, &n)));
  EXPECT_EQ(0u, f->Close());
}

}  // namespace

namespace {

TEST(OpticalFileTest, FullCachesGoToTheOpticalModule) {
  vqtest::TestFolder dir;
  CRefPtr<CQfFile> f = CreateQfFile(3, 0, nullptr, nullptr);
  ASSERT_TRUE(f);
  ASSERT_EQ(0u, f->Open(dir.Wide("disc.img").c_str()));
  std::vector<uint8_t> data = vqt::Pattern((5 << 20) + 7, 9);
  DWORD n = 0;
  ASSERT_EQ(0u, f->Write(data.data(), static_cast<DWORD>(data.size()), &n));
  EXPECT_EQ(data.size(), f->GetSize());  // handed on plus the fill
  EXPECT_EQ(4u << 20, vqt::ReadAll(dir.File("disc.img")).size());
  uint8_t b[1];
  EXPECT_EQ(1u, vq::ErrorKind(f->Read(b, 1, &n)));
  EXPECT_EQ(0u, f->Seek(0, 0, 0));
  EXPECT_EQ(0u, f->SetEnd());
  ASSERT_EQ(0u, f->Close());
  EXPECT_EQ(data, vqt::ReadAll(dir.File("disc.img")));
  EXPECT_EQ(9u, vq::ErrorKind(f->Open(u"")));
}

TEST(OpticalFileTest, AFullDiscStopsTheWrite) {
  vqtest::TestFolder dir;
  setenv("VQ_VESSOK_CAPACITY", "3000000", 1);
  CRefPtr<CQfFile> f = CreateQfFile(3, 0, nullptr, nullptr);
  ASSERT_EQ(0u, f->Open(dir.Wide("small.img").c_str()));
  std::vector<uint8_t> data = vqt::Pattern(3 << 20, 10);
  DWORD n = 0;
  ASSERT_EQ(0u, f->Write(data.data(), static_cast<DWORD>(data.size()), &n));
  EXPECT_EQ(0xBu, vq::ErrorKind(f->Write(data.data(), static_cast<DWORD>(data.size()), &n)));
  EXPECT_EQ(3u << 20, f->GetSize());  // the failed call's bytes are not taken
  unsetenv("VQ_VESSOK_CAPACITY");
}

}  // namespace
