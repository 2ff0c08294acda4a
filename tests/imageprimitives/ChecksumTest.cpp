// CRC-64 and header checksum: check values, every fast path against the byte
// table, split updates, the logging wrappers and the volume-header check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/ImageProc/HeaderChecksum.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "Platform/Win32/WideText.h"
#include "tests/imageprimitives/ImageLogCapture.h"
#include "tests/imageprimitives/TestBytes.h"
#include "tests/support/SourceTree.h"

namespace {

using vqt::RandomBytes;

// CRC-16/XMODEM bit by bit, written independently of the table.
uint16_t Xmodem(const uint8_t* p, size_t n) {
  // XMODEM starts from zero and applies no final XOR.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    // Works from the highest bit down, testing the top bit before the shift drops it. For the
    // single byte 0x01 the register is 0x0100; seven shifts make it 0x8000, and the eighth drops
    // that bit and leaves 0x1021.
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

TEST(Crc64, CheckValuesAndTable) {
  uint64_t v = 0;
  ASSERT_EQ(Crc64Block("abc", 3, &v), 0u);
  EXPECT_EQ(v, 0xF10896EFC03E0514ull);
  // The same variable is reused, so the all-ones result also shows that an empty block still
  // writes its output.
  ASSERT_EQ(Crc64Block("", 0, &v), 0u);
  EXPECT_EQ(v, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(vq::Crc64Table()[1], 0x7AD870C830358979ull);
  // Index 128 has only bit 7 set: seven plain shifts bring it down to 1, and the eighth step
  // yields the constant itself.
  EXPECT_EQ(vq::Crc64Table()[128], 0x95AC9329AC4BC9B5ull);
  // Every entry follows the rule: i shifted right eight times with the constant.
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0x95AC9329AC4BC9B5ull : r >> 1;
    ASSERT_EQ(vq::Crc64Table()[i], r) << i;
  }
}

// A refusal comes back as a code from which ErrorKind and ErrorModule extract parts. The
// primitives report module 6, while the logging wrappers tested further down report 0x60. Null
// data and a null result pointer are both kind 9 here.
TEST(Crc64, PrimitivesRefuseNullOnly) {
  uint64_t v = 0;
  EXPECT_EQ(vq::ErrorKind(Crc64Block(nullptr, 1, &v)), 9u);
  EXPECT_EQ(vq::ErrorModule(Crc64Block(nullptr, 1, &v)), 6u);
  EXPECT_EQ(vq::ErrorKind(Crc64Block("a", 1, nullptr)), 9u);
  EXPECT_EQ(vq::ErrorKind(Crc64Update(nullptr, 1, 1, &v)), 9u);
  EXPECT_EQ(vq::ErrorKind(Crc64Update("a", 1, 1, nullptr)), 9u);
}

TEST(Crc64, FastPathsEqualTheByteTable) {
  auto data = RandomBytes(300000, 7);
  std::vector<size_t> lengths;
  // Every length from 0 to 299 is run so that short inputs and each possible tail after a wide
  // step are met. The longer ones sit on and beside powers of two.
  for (size_t n = 0; n < 300; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 4095u, 4096u, 65535u, 65536u, 262143u, 262144u, 262145u}) lengths.push_back(n);
  // The offsets move the start of the data within the buffer, so the wide loads also meet
  // unaligned addresses.
  for (size_t offset : {0u, 1u, 3u, 8u, 13u}) {
    for (size_t n : lengths) {
      // The largest pair, 13 + 262145 = 262158, fits in the 300000 bytes, so nothing is skipped
      // now. The test matters if a longer length or offset is added.
      if (offset + n > data.size()) continue;
      // A different seed for each length, wrapping modulo 2^64, checks that the incoming state is
      // folded in and not just the data.
      uint64_t seed = 0x0123456789ABCDEFull * (n + 1);
      uint64_t want = vq::Crc64Bytewise(seed, data.data() + offset, n);
      ASSERT_EQ(vq::Crc64Slicing(seed, data.data() + offset, n), want) << n << "@" << offset;
      // The carry-less multiply path may run only where the processor has the instruction.
      // Crc64Fast is compared on every machine.
      if (vq::Crc64HasClmul()) {
        ASSERT_EQ(vq::Crc64Clmul(seed, data.data() + offset, n), want) << n << "@" << offset;
      }
      ASSERT_EQ(vq::Crc64Fast(seed, data.data() + offset, n), want);
    }
  }
}

TEST(Crc64, SplitUpdatesEqualOneBlock) {
  auto data = RandomBytes(5000, 11);
  uint64_t whole = 0;
  ASSERT_EQ(Crc64Block(data.data(), 5000, &whole), 0u);
  for (uint32_t a : {0u, 1u, 7u, 64u, 999u, 4999u, 5000u}) {
    // The first choice of b makes the middle piece empty. The second splits the rest: a = 1 gives
    // b = 1 + 4999 / 3 = 1667, so the pieces are 1, 1666 and 3333 bytes. With a = 5000 both later
    // pieces are empty.
    for (uint32_t b : {a, a + (5000 - a) / 3}) {
      uint64_t state = 12345;  // ignored: the first piece restarts
      ASSERT_EQ(Crc64Update(data.data(), a, 1, &state), 0u);
      // A third argument of 0 continues from the state left by the previous piece, so the three
      // calls must run in data order.
      ASSERT_EQ(Crc64Update(data.data() + a, b - a, 0, &state), 0u);
      ASSERT_EQ(Crc64Update(data.data() + b, 5000 - b, 0, &state), 0u);
      EXPECT_EQ(state, whole) << a << "," << b;
    }
  }
  uint64_t state = 0;
  ASSERT_EQ(CalcCrc64Continue(data.data(), 2000, 1, &state), 0u);
  ASSERT_EQ(CalcCrc64Continue(data.data() + 2000, 3000, 0, &state), 0u);
  EXPECT_EQ(state, whole);
}

TEST(HeaderChecksum, CheckValuesAndXmodemAgreement) {
  // Starts at a non-zero value that both checks below must overwrite.
  uint32_t v = 1;
  ASSERT_EQ(CrcCcitt32("abc", 3, &v), 0u);
  EXPECT_EQ(v, 0x7C749DD6u);
  ASSERT_EQ(CrcCcitt32("", 0, &v), 0u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(vq::CcittTable()[1], 0x1021u);
  EXPECT_EQ(vq::ErrorKind(CrcCcitt32(nullptr, 1, &v)), 9u);
  EXPECT_EQ(vq::ErrorKind(CrcCcitt32("a", 1, nullptr)), 9u);
  uint32_t check = 0;
  ASSERT_EQ(CrcCcitt32("123456789", 9, &check), 0u);
  EXPECT_EQ(check & 0xFFFF, 0x31C3u);  // the published XMODEM check value
  int upperNonZero = 0;
  for (size_t n : {3u, 16u, 20u, 24u, 128u, 1000u}) {
    auto data = RandomBytes(n, static_cast<uint32_t>(n));
    ASSERT_EQ(CalcChecksum32(data.data(), static_cast<uint32_t>(n), &v), 0u);
    // Only the low 16 bits of the 32-bit checksum match XMODEM; the upper half is extra and is
    // counted below.
    EXPECT_EQ(v & 0xFFFF, Xmodem(data.data(), n)) << n;
    upperNonZero += (v >> 16) != 0;
  }
  // Six lengths are tried, so at least five must have a non-zero upper half. The bytes are seeded
  // by the length, which makes the count repeatable.
  EXPECT_GT(upperNonZero, 4);  // a reader that masked to 16 bits would reject these
}

TEST(ChecksumWrappers, RefuseZeroLengthAndNull) {
  uint32_t c = 0;
  uint64_t v = 0;
  struct Case {
    vq::ErrorCode code;
    uint32_t kind;
  } cases[] = {
      {CalcChecksum32(nullptr, 4, &c), 9},
      {CalcChecksum32("abcd", 0, &c), 9},
      {CalcChecksum32("abcd", 4, nullptr), 0xC},
      {CalcCrc64(nullptr, 4, &v), 9},
      {CalcCrc64("abcd", 0, &v), 9},
      {CalcCrc64("abcd", 4, nullptr), 0xC},
      {CalcCrc64Continue("abcd", 0, 1, &v), 9},
      {CalcCrc64Continue("abcd", 4, 1, nullptr), 0xC},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(vq::ErrorKind(k.code), k.kind);
    EXPECT_EQ(vq::ErrorModule(k.code), 0x60u);
  }
}

TEST(ChecksumWrappers, FailuresAreLoggedInTheEngineShape) {
  ImageLogCapture log;
  uint64_t v = 0;
  vq::ErrorCode code = CalcCrc64("abc", 0, &v);
  ASSERT_EQ(ImageLogCapture::Lines().size(), 1u);
  const auto& line = ImageLogCapture::Lines()[0];
  EXPECT_EQ(line.level, 1);
  EXPECT_EQ(line.moduleId, 96);
  char want[160];
  std::snprintf(want, sizeof(want), "ImageProc: File = Utility.cpp,Line = %u,Error = 0x%x(0x9).\n", code >> 20, code);
  EXPECT_EQ(Narrow(line.text), want);
  // The primitives never log.
  EXPECT_NE(Crc64Block(nullptr, 1, &v), 0u);
  EXPECT_EQ(ImageLogCapture::Lines().size(), 1u);
}

TEST(ChecksumWrappers, Verify) {
  uint64_t v = 0xF10896EFC03E0514ull;
  // The low half goes first: 0xC03E0514, then 0xF10896EF. The next check swaps them and must fail.
  EXPECT_TRUE(VerifyCrc64("abc", 3, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
  EXPECT_FALSE(VerifyCrc64("abc", 3, static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)));
  // All ones is the CRC of an empty block, yet the answer is false because the wrapper refuses
  // length zero before there is anything to compare. The zero checksum of an empty header is
  // refused likewise below.
  EXPECT_FALSE(VerifyCrc64("abc", 0, 0xFFFFFFFF, 0xFFFFFFFF));
  EXPECT_FALSE(VerifyCrc64(nullptr, 3, 0, 0));
  EXPECT_TRUE(VerifyChecksum32("abc", 3, 0x7C749DD6u));
  // The correct low 16 bits alone are not enough: all 32 bits are compared.
  EXPECT_FALSE(VerifyChecksum32("abc", 3, 0x9DD6u));
  EXPECT_FALSE(VerifyChecksum32("abc", 0, 0));
}

TEST(VolumeHeaderCheck, TagAndChecksum) {
  // The hex escape ends before the I, which is not a hex digit, so the last tag is also four bytes
  // long.
  const char* tags[4] = {"EIMG", "MIMG", "PIMG", "\x60IMG"};
  for (uint32_t kind = 0; kind < 4; ++kind) {
    uint8_t h[128];
    for (int i = 0; i < 128; ++i) h[i] = static_cast<uint8_t>(i * 7 + kind);
    std::memcpy(h, tags[kind], 4);
    // The checksum covers the whole 128-byte header with its own field, bytes 12 to 15, set to
    // zero. The field must be cleared before the sum and filled in afterwards, low byte first.
    std::memset(h + 12, 0, 4);
    uint32_t sum = 0;
    ASSERT_EQ(CalcChecksum32(h, 128, &sum), 0u);
    for (int i = 0; i < 4; ++i) h[12 + i] = static_cast<uint8_t>(sum >> (8 * i));
    EXPECT_TRUE(CheckVolumeHeader(h, kind));
    EXPECT_FALSE(CheckVolumeHeader(h, (kind + 1) % 4));  // tag of another kind
    EXPECT_FALSE(CheckVolumeHeader(h, 4));
    EXPECT_FALSE(CheckVolumeHeader(h, static_cast<uint32_t>(-1)));
    uint8_t bad[128];
    std::memcpy(bad, h, 128);
    // Byte 100 lies outside the tag and the checksum field, so only the recomputed sum can reveal
    // the change.
    bad[100] ^= 1;
    EXPECT_FALSE(CheckVolumeHeader(bad, kind));
    std::memcpy(bad, h, 128);
    bad[12] ^= 0x80;  // only the stored value changes
    EXPECT_FALSE(CheckVolumeHeader(bad, kind));
    // The check does not touch the caller's header.
    EXPECT_EQ(h[12], static_cast<uint8_t>(sum));
  }
  // The tag is its four characters read low byte first: E, I, M, G are 45, 49, 4D, 47, giving
  // 0x474D4945.
  EXPECT_EQ(vq::ImageKindTag(0), 0x474D4945u);
  EXPECT_EQ(vq::ImageKindTag(3), 0x474D4960u);
}

TEST(FileChecks, ExistsAndVolumeRoot) {
  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_FALSE(FileExists(u""));
  const std::u16string here = VqUtf8ToWide(vqtest::SourceDir());
  EXPECT_TRUE(FileExists((here + u"/CMakeLists.txt").c_str()));
  EXPECT_FALSE(FileExists((here + u"/no such file").c_str()));
  EXPECT_EQ(vq::VolumeRootOf(u"\\\\server\\share\\dir\\file"), u"\\\\server\\share");
  EXPECT_EQ(vq::VolumeRootOf(u"\\\\server\\share"), u"\\\\server\\share");
  EXPECT_EQ(vq::VolumeRootOf(u"D:\\Images\\x.img"), u"D:\\");
  EXPECT_FALSE(IsNtfsVolume(nullptr));
  EXPECT_FALSE(IsNtfsVolume(u""));
  std::u16string longPath(260, u'a');
  EXPECT_FALSE(IsNtfsVolume(longPath.c_str()));
  EXPECT_FALSE(IsNtfsVolume(u"/"));  // the build machine's root is not NTFS
}

}  // namespace
