// Incremental and differential chains: which blocks a backup writes again,
// and every backup of a chain reading back by its index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "tests/support/TestVolumes.h"

namespace {

struct ImageDeleter {
  void operator()(CExchBkImage* p) const { ReleaseExchBkImage(p); }
};
using ImagePtr = std::unique_ptr<CExchBkImage, ImageDeleter>;

// Streams by message name; every message has a record (1) and content (10).
using Content = std::map<std::u16string, std::vector<uint8_t>>;

class Chain : public ::testing::Test {
 protected:
  Chain() : volumes(tmp.path()) {}

  // Writes one backup of mode 0/1/2 and returns Close's code. With
  // `carryOver`, content streams are opened and closed without a write.
  vq::ErrorCode Backup(uint8_t mode, const Content& content, const std::vector<std::u16string>& order = {},
                       bool carryOver = false) {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(mode, codec, crypt, mode == 0 && volumes.Files().empty() ? "" : volumes.LastVolume());
    vq::ErrorCode rc = image->Open(&p, &TestVolumes::Callback, &volumes);
    if (rc != 0) return rc;
    const DWORD folder = image->AddChildNode(0, u"Inbox", 9, nullptr);
    std::vector<std::u16string> names = order;
    if (names.empty()) {
      for (const auto& kv : content) names.push_back(kv.first);
    }
    for (const std::u16string& name : names) {
      const DWORD msg = image->AddChildNode(folder, name.c_str(), 10, nullptr);
      if (msg == vq::kInvalidHandle) return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
      const std::vector<uint8_t> record(name.begin(), name.end());
      rc = WriteWholeStream(image.get(), msg, 1, std::vector<uint8_t>(record.begin(), record.end()));
      if (rc == 0 && carryOver) {
        const DWORD stream = image->OpenStream(msg, 10);
        rc = stream == vq::kInvalidHandle ? VQ_ERROR(vq::kModuleImage, vq::kErrGeneral)
                                          : image->CloseStream(stream, nullptr, 0);
      } else if (rc == 0) {
        rc = WriteWholeStream(image.get(), msg, 10, content.at(name));
      }
      if (rc == 0) rc = image->CloseStream(msg, nullptr, 0);
      if (rc != 0) return rc;
    }
    rc = image->CloseStream(folder, nullptr, 0);
    if (rc != 0) return rc;
    return image->Close(1);
  }

  Content ReadBack(uint32_t index, std::string lastVolume = "") {
    Content out;
    ImagePtr image(CreateExchBkImage());
    ImageParam p = ReadParam(lastVolume.empty() ? volumes.LastVolume() : lastVolume, index);
    EXPECT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    const DWORD folder = image->AddChildNode(0, u"Inbox", 9, nullptr);
    DWORD count = 0;
    image->GetChildNodes(folder, nullptr, &count);
    std::vector<ExchNodeEntry> entries(count);
    if (count) image->GetChildNodes(folder, entries.data(), &count);
    for (DWORD i = 0; i < count; ++i) {
      const DWORD msg = image->AddChildNode(folder, entries[i].szName, 10, nullptr);
      std::vector<uint8_t> data;
      EXPECT_EQ(ReadWholeStream(image.get(), msg, 10, &data), 0u);
      out[entries[i].szName] = data;
    }
    return out;
  }

  vqtest::TestFolder tmp;
  TestVolumes volumes;
  uint8_t codec = 0;
  uint8_t crypt = 0;
};

Content Base() {
  Content c;
  c[u"m1"] = MakeData(1000000, 1);  // three full blocks and one of 213,568
  c[u"m2"] = MakeData(5u << 20, 2);
  c[u"m3"] = MakeData(777, 3);
  return c;
}

TEST_F(Chain, UnchangedIncrementalWritesNothing) {
  const Content base = Base();
  ASSERT_EQ(Backup(0, base), 0u);
  const size_t files = volumes.Files().size();
  EXPECT_EQ(vq::ErrorKind(Backup(1, base)), vq::kErrNoChange);
  EXPECT_EQ(volumes.Files().size(), files);
  // Children in another order are still found among the base's children.
  EXPECT_EQ(vq::ErrorKind(Backup(1, base, {u"m3", u"m2", u"m1"})), vq::kErrNoChange);
  EXPECT_EQ(volumes.Files().size(), files);
}

TEST_F(Chain, BaseStreamOpenedAndClosedIsCarriedOver) {
  const Content base = Base();
  ASSERT_EQ(Backup(0, base), 0u);
  EXPECT_EQ(vq::ErrorKind(Backup(1, base, {}, true)), vq::kErrNoChange);
  // With one new message (its content stream empty) the backup is written,
  // and the carried streams read back from it.
  Content more = base;
  more[u"m9"] = {};
  ASSERT_EQ(Backup(1, more, {}, true), 0u);
  EXPECT_EQ(StreamBytesInLastVolume(volumes.LastVolume()), 2u);  // the new record only
  EXPECT_EQ(ReadBack(1), more);
}

TEST_F(Chain, OnlyChangedBlocksAreWritten) {
  Content c = Base();
  ASSERT_EQ(Backup(0, c), 0u);
  // One changed byte in block 7 of m2: exactly that block.
  c[u"m2"][7 * 0x40000 + 5] ^= 0x55;
  ASSERT_EQ(Backup(1, c), 0u);
  EXPECT_EQ(StreamBytesInLastVolume(volumes.LastVolume()), 0x40000u);
  // A grown stream: only its last block.
  c[u"m1"].resize(1000100, 0x41);
  ASSERT_EQ(Backup(1, c), 0u);
  EXPECT_EQ(StreamBytesInLastVolume(volumes.LastVolume()), 1000100u - 3 * 0x40000);
  // A shrunk stream that ends on a block boundary with every block equal to
  // the base's writes no block but gets its new length.
  c[u"m2"].resize(2 * 0x40000);
  ASSERT_EQ(Backup(1, c), 0u);
  EXPECT_EQ(StreamBytesInLastVolume(volumes.LastVolume()), 0u);
  EXPECT_EQ(ReadBack(3), c);
  EXPECT_EQ(ReadBack(0), Base());
}

TEST_F(Chain, EveryBackupReadsBackByIndex) {
  crypt = 2;
  codec = 1;
  Content full = Base();
  ASSERT_EQ(Backup(0, full), 0u);
  Content inc = full;
  inc[u"m3"] = MakeData(5000, 33);
  inc[u"m4"] = MakeData(300000, 4);
  ASSERT_EQ(Backup(1, inc), 0u);
  Content diff = full;
  diff[u"m1"][10] ^= 1;
  ASSERT_EQ(Backup(2, diff), 0u);
  EXPECT_EQ(ReadBack(0), full);
  EXPECT_EQ(ReadBack(1), inc);
  EXPECT_EQ(ReadBack(2), diff);
  // The differential's header names the full backup's volume as its base.
  const std::vector<uint8_t> last = ReadAll(volumes.LastVolume());
  EXPECT_EQ(last[46], 2u);
  EXPECT_EQ(vq::LoadU32(last.data() + 88), 0u);
}

TEST_F(Chain, ConsolidatedChainReadsBackWithoutOldVolumes) {
  Content c = Base();
  ASSERT_EQ(Backup(0, c), 0u);
  c[u"m2"][3] ^= 1;
  ASSERT_EQ(Backup(1, c), 0u);
  const std::vector<std::string> old = volumes.Files();
  {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(0, codec, crypt, volumes.LastVolume());
    p.nOperation = 3;
    p.nBackupIndex = 1;
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    UINT64 records = 0;
    ASSERT_EQ(image->GetExtentRecordCount(&records), 0u);
    EXPECT_EQ(records, (4 + 20 + 1) + 3u + 1);  // blocks of three contents and three records, plus 1
    int copied = 0;
    ASSERT_EQ(image->CopyExtents(&copied,
                                 [](void* a, DWORD, DWORD) -> DWORD {
                                   ++*static_cast<int*>(a);
                                   return 0;
                                 }),
              0u);
    EXPECT_EQ(copied, static_cast<int>(records - 1));
    EXPECT_EQ(image->Close(1), 0u);
  }
  for (const std::string& f : old) ASSERT_EQ(unlink(f.c_str()), 0);
  EXPECT_EQ(ReadBack(2), c);
}

// A base volume cut short inside its blocks: consolidation refuses to copy a
// block it could read only part of.
TEST_F(Chain, ConsolidationOfATruncatedVolumeFails) {
  Content c = Base();
  ASSERT_EQ(Backup(0, c), 0u);
  c[u"m2"][3] ^= 1;
  ASSERT_EQ(Backup(1, c), 0u);
  const std::string first = volumes.PathOf(0);
  std::vector<uint8_t> bytes = ReadAll(first);
  ASSERT_GT(bytes.size(), 2u << 20);
  bytes.resize((2u << 20) + 1000);  // inside the blocks of m2
  WriteAll(first, bytes);
  ImagePtr image(CreateExchBkImage());
  ImageParam p = WriteParam(0, codec, crypt, volumes.LastVolume());
  p.nOperation = 3;
  p.nBackupIndex = 1;
  ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
  EXPECT_EQ(0xCu, vq::ErrorKind(image->CopyExtents(&p, [](void*, DWORD, DWORD) -> DWORD { return 0; })));
  image->Close(0);
}

// A block whose CRC-64 is all ones, the value a new extent record holds.
std::vector<uint8_t> BlockWithCrcAllOnes() {
  std::vector<uint8_t> block = MakeData(0x40000, 5);
  uint64_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint64_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0x95AC9329AC4BC9B5ull : v >> 1;
    table[i] = v;
  }
  // State before the last 8 bytes.
  uint64_t state = ~0ull;
  CalcCrc64Continue(block.data(), 0x40000 - 8, 0, &state);
  // Run 8 zero-byte steps backwards from all ones.
  uint64_t reg = ~0ull;
  for (int step = 0; step < 8; ++step) {
    const uint8_t top = static_cast<uint8_t>(reg >> 56);
    uint32_t idx = 0;
    while (static_cast<uint8_t>(table[idx] >> 56) != top) ++idx;
    reg = ((reg ^ table[idx]) << 8) | idx;
  }
  const uint64_t x = reg ^ state;
  for (int i = 0; i < 8; ++i) block[0x40000 - 8 + i] = static_cast<uint8_t>(x >> (8 * i));
  return block;
}

TEST_F(Chain, BlockWithCrcAllOnesIsStillWritten) {
  const std::vector<uint8_t> block = BlockWithCrcAllOnes();
  uint64_t crc = 0;
  ASSERT_EQ(CalcCrc64(block.data(), 0x40000, &crc), 0u);
  ASSERT_EQ(crc, ~0ull);
  Content c;
  c[u"odd"] = block;
  ASSERT_EQ(Backup(0, c), 0u);
  EXPECT_EQ(ReadBack(0), c);
}

TEST_F(Chain, ContinuingWithAnotherModelIsRefused) {
  crypt = 1;
  ASSERT_EQ(Backup(0, Base()), 0u);
  const size_t files = volumes.Files().size();
  {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = WriteParam(1, codec, crypt, volumes.LastVolume(), u"wrong");
    EXPECT_EQ(vq::ErrorKind(image->Open(&p, &TestVolumes::Callback, &volumes)), vq::kErrPassword);
  }
  {
    ImagePtr image(CreateExchBkImage());
    ImageParam p = ReadParam(volumes.LastVolume(), 0, u"wrong");
    EXPECT_EQ(vq::ErrorKind(image->Open(&p, &TestVolumes::Callback, &volumes)), vq::kErrPassword);
  }
  EXPECT_EQ(volumes.Files().size(), files);
}

}  // namespace
