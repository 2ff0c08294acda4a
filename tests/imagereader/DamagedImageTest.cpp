// Images damaged on purpose with every checksum made right again, so that
// only the readers' own checks stand in the way: nodes that share children,
// a stream length whose block count overflows or that the chain cannot
// describe, two streams of one id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/PagePool.h"
#include "Tools/imagereader/ImageBrowser.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestVolumes.h"

namespace {

class DamagedImage : public ::testing::Test {
 protected:
  void SetUp() override {
    written = vqtest::WriteOneVolumeImage(folder.path(), &vqtest::FillSmallTree);
    ASSERT_FALSE(written.empty());
    Restore();
  }
  // The image as the engine wrote it again.
  void Restore() {
    image = vqtest::OneVolumeImage();
    std::string error;
    ASSERT_TRUE(image.Parse(written, &error)) << error;
    ASSERT_TRUE(vqtest::ReadNodeTable(image.nodeTable, &nodes));
  }

  // Writes the image back with its checksums made right and opens it.
  vq::ErrorCode Reopen() {
    WriteAll(Volume(), image.Build());
    return browser.Open(VqUtf8ToWide(Volume()), 0, 0, u"", [this](uint32_t) { return VqUtf8ToWide(Volume()); });
  }
  std::string Volume() const { return folder.File("vol0000.img"); }
  vqtest::FixtureNode* Node(const std::u16string& name) {
    for (vqtest::FixtureNode& n : nodes)
      if (n.name == name) return &n;
    return nullptr;
  }
  // Walks the tree and reads every block of every stream; the first failure.
  vq::ErrorCode ReadEverything() {
    vq::ErrorCode failed = 0;
    uint64_t blocks = 0;
    const vq::ErrorCode rc = browser.Walk([&](const BrowseNode& node, int) {
      for (const ExchStreamEntry& s : node.streams) {
        const vq::ErrorCode r = browser.VisitStream(node.handle, s.nStreamId, &blocks);
        if (failed == 0) failed = r;
      }
      return true;
    });
    return rc != 0 ? rc : failed;
  }

  vqtest::TestFolder folder;
  std::vector<uint8_t> written;
  vqtest::OneVolumeImage image;
  std::vector<vqtest::FixtureNode> nodes;
  ImageBrowser browser;
};

TEST_F(DamagedImage, TheFixtureReadsBackWholeInEitherFormat) {
  ASSERT_EQ(Reopen(), 0u);
  EXPECT_EQ(ReadEverything(), 0u);
  browser.Close();
  image.MoveDictionaryIntoData();
  ASSERT_EQ(Reopen(), 0u);
  EXPECT_EQ(ReadEverything(), 0u);
  browser.Close();
  const ProgramRun verify = RunProgram("./vqimage verify " + Volume() + " 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
}

// The pages of extent tables that `run` took from their pool and gave back:
// the pool's free pages are held meanwhile, so those it keeps free after
// `run` are the ones `run` returned (at most the pool's bound of 1024).
size_t ExtentPagesReturnedBy(const std::function<void()>& run) {
  CPagePool& pool = ExtentPagePool();
  std::vector<void*> held;
  while (pool.FreeCount() > 0) held.push_back(pool.Take());
  run();
  const size_t returned = pool.FreeCount();
  for (void* page : held) pool.Give(page);
  return returned;
}

// A stream that claims more blocks than the chain's image addresses can
// hold extent records for is refused before a page of its table is taken,
// in either format: the single-section one reads extent tables from the
// image address space, not from a dictionary whose size bounds them. Below
// 2^32 blocks the table would be sized for them all; at 2^32 - 1 its
// capacity would pass 2^32 records.
TEST_F(DamagedImage, AStreamLongerThanTheChainCanDescribeIsRefusedBeforeItsTableIsTaken) {
  for (const bool single : {false, true}) {
    for (const uint64_t blocks : {446209365ull, 0xFFFFFFFFull}) {
      SCOPED_TRACE(std::string(single ? "single section, " : "two sections, ") + std::to_string(blocks));
      Restore();
      if (single) image.MoveDictionaryIntoData();
      ASSERT_TRUE(vqtest::ReadNodeTable(image.nodeTable, &nodes));
      vqtest::FixtureNode* second = Node(u"second");
      ASSERT_NE(second, nullptr);
      for (vqtest::FixtureStream& s : second->streams)
        if (s.id == 10) s.length = blocks * 0x40000;
      vqtest::StoreStreams(&image.nodeTable, *second);
      browser.Close();
      ASSERT_EQ(Reopen(), 0u);
      vq::ErrorCode read = 0;
      const size_t pages = ExtentPagesReturnedBy([&] { read = ReadEverything(); });
      EXPECT_EQ(vq::ErrorKind(read), vq::kErrCodec);
      EXPECT_LT(pages, 8u) << "a stream of the small tree takes one page";
      browser.Close();
      // The guard only keeps a fault from hanging the run.
      for (const std::string& command : {"verify " + Volume(), "extract " + Volume() + " " + folder.File("out"),
                                         "cat " + Volume() + " EX2010/anna/second 10"}) {
        const ProgramRun run = RunProgram("timeout 120 ./vqimage " + command + " 2>&1");
        EXPECT_EQ(run.status, 1) << command << "\n" << run.output;
        EXPECT_NE(run.output.find("does not match"), std::string::npos) << command << "\n" << run.output;
      }
    }
  }
}

// 40 levels, each node listing the next one twice: 2^40 paths through 41
// nodes. Browsing would walk them all; the table is refused as damaged.
TEST_F(DamagedImage, NodesThatShareChildrenAreADamagedTable) {
  std::vector<uint8_t> table;
  uint64_t below = vqtest::AppendNodeGroup(&table, 9, u"level 40", {}, {});
  for (int level = 39; level >= 1; --level)
    below = vqtest::AppendNodeGroup(&table, 9, u"level " + VqUtf8ToWide(std::to_string(level)), {}, {below, below});
  vqtest::AppendNodeGroup(&table, 0xFFFFFFFFu, u"", {}, {below});
  image.nodeTable = table;
  EXPECT_EQ(vq::ErrorKind(Reopen()), vq::kErrCodec);
  // Two parents of one node are as damaged as one parent listing it twice.
  table.clear();
  const uint64_t shared = vqtest::AppendNodeGroup(&table, 10, u"m", {}, {});
  const uint64_t a = vqtest::AppendNodeGroup(&table, 9, u"a", {}, {shared});
  const uint64_t b = vqtest::AppendNodeGroup(&table, 9, u"b", {}, {shared});
  vqtest::AppendNodeGroup(&table, 0xFFFFFFFFu, u"", {}, {a, b});
  image.nodeTable = table;
  browser.Close();
  EXPECT_EQ(vq::ErrorKind(Reopen()), vq::kErrCodec);

  const ProgramRun list = RunProgram("./vqimage list " + Volume() + " 2>&1");
  EXPECT_EQ(list.status, 1) << list.output;
  const ProgramRun verify = RunProgram("./vqimage verify " + Volume() + " 2>&1");
  EXPECT_EQ(verify.status, 1) << verify.output;
}

// A length near 2^64 whose block count wraps to 0 would read as an empty
// stream; a length beyond the stream's extent table likewise.
TEST_F(DamagedImage, AStreamLengthItsExtentTableCannotHoldIsRefused) {
  for (uint64_t length : std::vector<uint64_t>{~0ull - 4, ~0ull - 0x3FFFFull, 0x40000ull * 3}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(vqtest::ReadNodeTable(image.nodeTable, &nodes));
    vqtest::FixtureNode* second = Node(u"second");
    ASSERT_NE(second, nullptr);
    for (vqtest::FixtureStream& s : second->streams)
      if (s.id == 10) s.length = length;
    vqtest::StoreStreams(&image.nodeTable, *second);
    browser.Close();
    ASSERT_EQ(Reopen(), 0u);
    EXPECT_EQ(vq::ErrorKind(ReadEverything()), vq::kErrCodec);
    const ProgramRun verify = RunProgram("./vqimage verify " + Volume() + " 2>&1");
    EXPECT_EQ(verify.status, 1) << verify.output;
  }
}

// Two streams of id 10: only the first could ever be opened, so a damaged
// block of the second would pass every check.
TEST_F(DamagedImage, TwoStreamsOfOneIdInANodeAreADamagedTable) {
  vqtest::FixtureNode* second = Node(u"second");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->streams.size(), 2u);
  second->streams[0].id = 10;
  vqtest::StoreStreams(&image.nodeTable, *second);
  // The second stream's first block, damaged.
  const uint64_t extent = second->streams[1].extentOffset;
  const uint64_t address = vq::LoadU64(image.dictionary.data() + extent + 4);
  image.prefix[address + 100] ^= 0x5A;
  ASSERT_EQ(Reopen(), 0u);
  EXPECT_EQ(vq::ErrorKind(ReadEverything()), vq::kErrCodec);
}

// A damaged message does not stop extract: every other message is written,
// the damaged one is named, no file (empty or partial) is left for it, and
// the run ends with a failure.
TEST_F(DamagedImage, ExtractGoesOnPastADamagedMessage) {
  struct Case {
    const char16_t* damaged;
    size_t block;  // of its message stream
    const char* other;
    uintmax_t otherSize;
  };
  const Case cases[] = {
      {u"first", 0, "second", 0x40000 + 5000},
      {u"second", 1, "first", 1000},  // the block before it was written already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VqWideToUtf8(c.damaged));
    Restore();
    vqtest::FixtureNode* node = Node(c.damaged);
    ASSERT_NE(node, nullptr);
    for (const vqtest::FixtureStream& s : node->streams) {
      if (s.id != 10) continue;
      const uint64_t address = vq::LoadU64(image.dictionary.data() + s.extentOffset + 20 * c.block + 4);
      image.prefix[address + 100] ^= 0x5A;
    }
    WriteAll(Volume(), image.Build());
    const std::string out = folder.File("out-" + VqWideToUtf8(c.damaged));
    const ProgramRun run = RunProgram("./vqimage extract " + Volume() + " " + out + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string damagedName = VqWideToUtf8(c.damaged) + ".msg";
    EXPECT_NE(run.output.find("anna/" + damagedName + " not extracted: a block, header or checksum does not match"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("1 messages extracted"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/EX2010/anna/" + damagedName));
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(out + "/EX2010/anna/" + c.other + ".msg", ec), c.otherSize);
  }
}

std::vector<std::u16string>& TailLines() {
  static std::vector<std::u16string> lines;
  return lines;
}

// The tail reader writes its failures without the component.
TEST_F(DamagedImage, ADamagedTailDescriptorIsLoggedInTheTailReadersShape) {
  std::vector<uint8_t> bytes = image.Build();
  bytes[bytes.size() - 128 - 256 - 40 + 3] ^= 1;  // the node-table descriptor's size
  WriteAll(Volume(), bytes);
  TailLines().clear();
  vq::SetImageLogSinkForTest([](int, int, const char16_t* line) { TailLines().push_back(line); });
  const vq::ErrorCode rc =
      browser.Open(VqUtf8ToWide(Volume()), 0, 0, u"", [this](uint32_t) { return VqUtf8ToWide(Volume()); });
  vq::SetImageLogSinkForTest(nullptr);
  EXPECT_EQ(vq::ErrorKind(rc), vq::kErrCodec);
  bool bare = false;
  for (const std::u16string& line : TailLines()) bare = bare || line.rfind(u"File = ExchImgVolMgr.cpp,Line = ", 0) == 0;
  EXPECT_TRUE(bare);
}

TEST(StreamWriting, AStreamIdOpensOncePerNodeInABackup) {
  vqtest::TestFolder folder;
  const std::vector<uint8_t> file = vqtest::WriteOneVolumeImage(folder.path(), [](CExchBkImage* image) {
    const DWORD node = image->AddChildNode(vq::kRootHandle, u"EX2010", 1, nullptr);
    const DWORD first = image->OpenStream(node, 1);
    if (first == vq::kInvalidHandle || image->WriteStream(first, "abc", 3) != 0) return VQ_ERROR(0x60, 5);
    if (image->CloseStream(first, nullptr, 0) != 0) return VQ_ERROR(0x60, 5);
    EXPECT_EQ(image->OpenStream(node, 1), vq::kInvalidHandle);
    const DWORD other = image->OpenStream(node, 2);
    EXPECT_NE(other, vq::kInvalidHandle);
    if (other != vq::kInvalidHandle) image->CloseStream(other, nullptr, 0);
    return image->CloseStream(node, nullptr, 0);
  });
  ASSERT_FALSE(file.empty());
  vqtest::OneVolumeImage image;
  std::string error;
  ASSERT_TRUE(image.Parse(file, &error)) << error;
  std::vector<vqtest::FixtureNode> nodes;
  ASSERT_TRUE(vqtest::ReadNodeTable(image.nodeTable, &nodes));
  ASSERT_EQ(nodes.size(), 2u);
  ASSERT_EQ(nodes[0].streams.size(), 2u);
  EXPECT_EQ(nodes[0].streams[0].id, 1u);
  EXPECT_EQ(nodes[0].streams[1].id, 2u);
}

}  // namespace
