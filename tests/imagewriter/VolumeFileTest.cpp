// One volume file: counting, space, address tests and the header check.
#include <gtest/gtest.h>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/QfCxchImageVolume.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "tests/imagewriter/TestSupport.h"

namespace {

// Builds a volume with no file behind it. The start address goes straight into the raw information
// block and the length is set by hand, so the address tests need no disk.
CRefPtr<CQfCxchImageVolume> VolumeAt(uint64_t start, uint64_t counted, uint64_t space = 0) {
  CRefPtr<CQfCxchImageVolume> v(new CQfCxchImageVolume(CRefPtr<CQfFile>(), space));
  vq::StoreU64(v->InfoBlock() + VolumeInfoBlock::kOffStartAddress, start);
  v->SetCountedLength(counted);
  return v;
}

TEST(VolumeFileTest, WritesAreCountedAndTakenOffTheSpace) {
  vqtest::TestFolder dir;
  CRefPtr<CQfFile> file = CreateQfFile(vq::kQfFileTemporary, 0, nullptr, nullptr);
  // 10000 % 4096 is 1808, so the space passed in is 8192, and Fits takes exactly that many bytes
  // but not one more.
  CQfCxchImageVolume volume(file, 10000 - 10000 % 4096);
  EXPECT_TRUE(volume.Fits(8192));
  EXPECT_FALSE(volume.Fits(8193));
  ASSERT_EQ(0u, volume.Open(dir.Wide("vol").c_str(), nullptr, nullptr));
  uint8_t header[128] = {};
  std::vector<uint8_t> task(4096, 1);
  DWORD n = 0;
  ASSERT_EQ(0u, volume.Write(header, 128, &n));
  ASSERT_EQ(0u, volume.Write(task.data(), 4096, &n));
  EXPECT_EQ(4224u, volume.CountedLength());
  EXPECT_EQ(4224u, vq::LoadU64(volume.InfoBlock() + VolumeInfoBlock::kOffAllBytes));
  EXPECT_EQ(8192u - 4224u, volume.SpaceLeft());
  // 8192 - 4224 - 100 leaves 3868 bytes, the padding still needed after 100 more bytes to end on a
  // 4096 boundary.
  EXPECT_EQ((8192u - 4224u - 100u) % 4096u, volume.PadLength(100));
  ASSERT_EQ(0u, volume.WritePlain(header, 10, &n));  // neither counted nor checksummed
  EXPECT_EQ(4224u, volume.CountedLength());
  EXPECT_EQ(9u, vq::ErrorKind(volume.Write(nullptr, 0, &n)));  // a failed write changes nothing
  EXPECT_EQ(4224u, volume.CountedLength());
  ASSERT_EQ(0u, volume.Close());
  // The file holds the 4224 counted bytes plus the 10 written by WritePlain.
  EXPECT_EQ(4234u, vqt::ReadAll(dir.File("vol")).size());

  CQfCxchImageVolume fileless(CRefPtr<CQfFile>(), 0);
  EXPECT_EQ(5u, vq::ErrorKind(fileless.Write(header, 1, &n)));
  EXPECT_EQ(5u, vq::ErrorKind(fileless.ReadAt(0, 0, header, 1, &n)));
  EXPECT_EQ(0u, fileless.Close());
}

TEST(VolumeFileTest, CompareAndStepAddresses) {
  CRefPtr<CQfCxchImageVolume> v = VolumeAt(100000, 50000);
  struct Case {
    uint64_t address;
    uint64_t n;
    int compare;
    int step;
    uint64_t stepped;
  } cases[] = {
      {99999, 1, -1, -1, 99999},  {100000, 16, 0, 0, 104224}, {120000, 16, 0, 0, 120000},
      {149990, 16, 0, 1, 150000}, {149984, 16, 0, 0, 149984}, {150000, 1, 1, 1, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(c.compare, v->CompareAddress(c.address));
    uint64_t a = c.address;
    EXPECT_EQ(c.step, v->StepAddress(&a, c.n));
    EXPECT_EQ(c.stepped, a);
  }
}

TEST(VolumeFileTest, AWrongHeaderChecksumIsKindTwelveAndZeroesTheHeader) {
  vqtest::TestFolder dir;
  std::vector<uint8_t> bytes(4224, 0);
  VolumeHeader h;
  h.tag = vq::ImageKindTag(0);
  ASSERT_EQ(0u, h.Seal(bytes.data()));
  vqt::WriteAll(dir.File("good"), bytes);
  // Byte 20 lies inside the 128 sealed header bytes, so the stored checksum no longer matches.
  bytes[20] ^= 0xFF;
  vqt::WriteAll(dir.File("bad"), bytes);
  CQfCxchImageVolume good(CRefPtr<CQfFile>(), 0), bad(CRefPtr<CQfFile>(), 0);
  ASSERT_EQ(0u, good.Open(dir.Wide("good").c_str(), nullptr, nullptr));
  EXPECT_EQ(0u, good.OpenAndCheckHeader(0));
  EXPECT_EQ(0xCu, vq::ErrorKind(good.OpenAndCheckHeader(1)));  // the tag of another kind
  ASSERT_EQ(0u, bad.Open(dir.Wide("bad").c_str(), nullptr, nullptr));
  EXPECT_EQ(0xCu, vq::ErrorKind(bad.OpenAndCheckHeader(0)));
  uint8_t zero[128] = {};
  EXPECT_EQ(0, std::memcmp(zero, bad.Header(), 128));
  ASSERT_EQ(0u, bad.Close());
  EXPECT_EQ(0u, bad.Open(dir.Wide("good").c_str(), nullptr, nullptr));  // opened again after Close
  EXPECT_EQ(0u, bad.OpenAndCheckHeader(0));
}

}  // namespace
