// The FastLZ codec: its output decodes with a decoder written here from the
// block format alone, hand-built level-1 and level-2 streams decode to what
// the format says, broken streams are refused, and random or corrupted input
// never makes the decoder read or write out of bounds.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Utility/FastLZ/FastLZ.h"
#include "tests/imageprimitives/TestBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The format, step by step: level from the top bits of byte 0, literal runs
// below 32, matches with their length continuation, near and far distances,
// byte-by-byte copies. Returns nothing for anything out of bounds.
std::optional<Bytes> ReferenceDecode(const Bytes& in, bool* endsWithLiterals = nullptr) {
  if (in.empty()) return std::nullopt;
  int level = (in[0] >> 5) + 1;
  if (level != 1 && level != 2) return std::nullopt;
  Bytes out;
  size_t i = 0;
  bool first = true;
  while (i < in.size()) {
    unsigned c = first ? (in[i] & 31) : in[i];
    first = false;
    ++i;
    if (endsWithLiterals != nullptr) *endsWithLiterals = c < 32;
    if (c < 32) {
      if (in.size() - i < c + 1) return std::nullopt;
      out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + c + 1));
      i += c + 1;
      continue;
    }
    size_t len = (c >> 5) - 1;
    size_t hi = c & 31;
    if (len == 6) {
      if (level == 1) {
        if (i >= in.size()) return std::nullopt;
        len += in[i++];
      } else {
        for (;;) {
          if (i >= in.size()) return std::nullopt;
          uint8_t b = in[i++];
          len += b;
          if (b != 255) break;
        }
      }
    }
    if (i >= in.size()) return std::nullopt;
    size_t lo = in[i++];
    size_t back = hi * 256 + lo + 1;
    if (level == 2 && lo == 255 && hi == 31) {
      if (in.size() - i < 2) return std::nullopt;
      back = in[i] * 256u + in[i + 1] + 8192u;
      i += 2;
    }
    if (back > out.size()) return std::nullopt;
    size_t from = out.size() - back;
    for (size_t k = 0; k < len + 3; ++k) out.push_back(out[from + k]);
  }
  return out;
}

Bytes Text(size_t n, uint32_t seed) {
  return vqt::WordText(
      n, seed,
      {"Dear ", "team, ", "the ", "quarterly ", "report ", "is ", "attached. ", "Please ", "review ", "before ",
       "Friday. ", "Regards,\r\n", "<p>", "</p>\r\n", "meeting ", "budget ", "Exchange ", "server ", "mailbox "});
}

Bytes Random(size_t n, uint32_t seed) { return vqt::RandomBytes(n, seed); }

Bytes Compress(int level, const Bytes& in) {
  Bytes out(static_cast<size_t>(fastlz::CompressBound(static_cast<int>(in.size()))));
  int n = level == 0
              ? fastlz::Compress(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()))
              : fastlz::CompressLevel(level, in.data(), static_cast<int>(in.size()), out.data(),
                                      static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

std::optional<Bytes> Decode(const Bytes& in, size_t maxout) {
  Bytes out(maxout);  // exact size, so any write past it is caught
  int n = fastlz::Decompress(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(maxout));
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(FastLz, OutputDecodesByTheFormat) {
  Bytes far = Random(20000, 3);  // repeats 20,000 bytes back: only level 2 reaches it
  far.insert(far.end(), far.begin(), far.end());
  struct Kind {
    const char* name;
    Bytes data;
  } kinds[] = {{"zeros", Bytes(262144, 0)}, {"text", Text(262144, 1)}, {"random", Random(262144, 2)}, {"far", far}};
  for (const auto& k : kinds) {
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 1000u, 8193u, 40000u, 65535u, 65536u, 262144u}) {
      if (n > k.data.size()) continue;
      Bytes in(k.data.begin(), k.data.begin() + static_cast<long>(n));
      for (int level : {0, 1, 2}) {
        Bytes c = Compress(level, in);
        ASSERT_FALSE(c.empty()) << k.name << n;
        int expectLevel = level != 0 ? level : (n < 65536 ? 1 : 2);
        EXPECT_EQ((c[0] >> 5) + 1, expectLevel);
        bool endsWithLiterals = false;
        auto ref = ReferenceDecode(c, &endsWithLiterals);
        ASSERT_TRUE(ref.has_value()) << k.name << " " << n << " level " << level;
        EXPECT_TRUE(endsWithLiterals);  // as every encoder of the format ends a block
        EXPECT_EQ(*ref, in) << k.name << " " << n << " level " << level;
        auto own = Decode(c, 0x40000);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(*own, in);
        EXPECT_LE(c.size(), static_cast<size_t>(fastlz::CompressBound(static_cast<int>(n))));
      }
    }
  }
  // Level 2 finds the far repeat; level 1 cannot reach it.
  EXPECT_LT(Compress(2, far).size(), 25000u);
  EXPECT_GT(Compress(1, far).size(), 40000u);
  EXPECT_LT(Compress(0, Bytes(262144, 0)).size(), 2000u);
  EXPECT_LT(Compress(0, Text(262144, 1)).size(), 262144u / 2);
}

TEST(FastLz, CompressorKeepsToItsCapacity) {
  Bytes in = Random(1000, 9);
  Bytes small(500);
  EXPECT_EQ(fastlz::Compress(in.data(), 1000, small.data(), 500), 0);
  EXPECT_EQ(fastlz::Compress(in.data(), 0, small.data(), 500), 0);
  EXPECT_EQ(fastlz::CompressLevel(3, in.data(), 1000, small.data(), 500), 0);
  Bytes tiny(2);
  EXPECT_EQ(fastlz::Compress(in.data(), 3, tiny.data(), 2), 0);
}

Bytes Literals(const Bytes& data) {
  Bytes s;
  for (size_t i = 0; i < data.size(); i += 32) {
    size_t n = std::min<size_t>(32, data.size() - i);
    s.push_back(static_cast<uint8_t>(n - 1));
    s.insert(s.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
  }
  return s;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(FastLz, HandBuiltStreams) {
  // Level 1: a literal run, a 3-byte match 3 back, then a 10-byte match 1
  // back (length 6 + 1 extra), copying the byte it just wrote.
  Bytes l1 = {0x02, 'a', 'b', 'c', 0x20, 0x02, 0xE0, 0x01, 0x00};
  EXPECT_EQ(Str(*Decode(l1, 100)), "abcabc" + std::string(10, 'c'));
  EXPECT_EQ(*ReferenceDecode(l1), *Decode(l1, 100));
  // Level 1, the longest match: 6 + 255 + 3 = 264 bytes.
  Bytes l1long = {0x00, 'z', 0xE0, 0xFF, 0x00};
  EXPECT_EQ(Str(*Decode(l1long, 300)), std::string(265, 'z'));
  // Level 1 reads one extra length byte only: 255 there is a plain 255.
  Bytes l1ff = {0x00, 'q', 0xE0, 0xFF, 0x00, 0x00, 'r'};
  EXPECT_EQ(Str(*Decode(l1ff, 300)), std::string(265, 'q') + "r");

  // Level 2: the level in byte 0, a length that goes on through 255s
  // (6 + 255 + 10 + 3 = 274 bytes, 4 back).
  Bytes l2 = {0x20 | 0x03, 'w', 'x', 'y', 'z', 0xE0, 0xFF, 0x0A, 0x03};
  std::string want = "wxyz";
  while (want.size() < 4 + 274) want += want.substr(want.size() - 4, 4);
  EXPECT_EQ(Str(*Decode(l2, 1000)), want.substr(0, 278));

  // Level 2: the nearest far distance and the farthest near one.
  Bytes pattern = Random(9000, 4);
  Bytes s = Literals(pattern);
  s[0] |= 0x20;
  Bytes far = s;
  far.insert(far.end(), {0x3F, 0xFF, 0x03, 0x28});  // 3 bytes from 808 + 8192 = 9000 back
  auto out = Decode(far, 10000);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 9003u);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 3, out->begin() + 9000));
  Bytes near = s;
  near.insert(near.end(), {0x3F, 0xFE});  // 31 * 256 + 254 + 1 = 8191 back
  out = Decode(near, 10000);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::equal(pattern.begin() + 809, pattern.begin() + 812, out->begin() + 9000));
  EXPECT_EQ(*ReferenceDecode(far), *Decode(far, 10000));
}

TEST(FastLz, BrokenStreamsAreRefused) {
  struct Case {
    const char* what;
    Bytes stream;
    size_t maxout;
  } cases[] = {
      {"empty", {}, 100},
      {"level 3", {0x40, 'a'}, 100},
      {"run past input", {0x05, 'a', 'b'}, 100},
      {"run past output", {0x05, 'a', 'b', 'c', 'd', 'e', 'f'}, 4},
      {"match before start", {0x00, 'a', 0x20, 0x01}, 100},
      {"match past output", {0x00, 'a', 0xE0, 0x10, 0x00}, 20},
      {"ends after control", {0x00, 'a', 0x20}, 100},
      {"ends in level-1 length", {0x00, 'a', 0xE0}, 100},
      {"ends in level-2 length", {0x20, 'a', 0xE0, 0xFF, 0xFF}, 100000},
      {"ends in far distance", {0x20, 'a', 0x3F, 0xFF, 0x00}, 100},
      {"far before start", {0x20, 'a', 0x3F, 0xFF, 0x00, 0x00}, 100000},
      {"ends after a run", {0x00, 'a', 0x01}, 100},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Decode(c.stream, c.maxout).has_value()) << c.what;
    bool outputLimit = c.what == std::string("run past output") || c.what == std::string("match past output");
    if (!outputLimit) {
      EXPECT_FALSE(ReferenceDecode(c.stream).has_value()) << c.what;  // the format itself refuses them
    }
  }
  // Null pointers and sizes.
  uint8_t buf[8];
  EXPECT_EQ(fastlz::Decompress(nullptr, 4, buf, 8), 0);
  EXPECT_EQ(fastlz::Decompress(buf, 4, nullptr, 8), 0);
  EXPECT_EQ(fastlz::Decompress(buf, 0, buf, 8), 0);
}

TEST(FastLz, RandomAndCorruptInputNeverCrashes) {
  std::mt19937 rng(12345);
  std::vector<Bytes> valid;
  for (uint32_t s = 0; s < 8; ++s) {
    valid.push_back(Compress(1, Text(3000 + s * 700, s)));
    valid.push_back(Compress(2, Text(70000, s)));
  }
  for (int iter = 0; iter < 20000; ++iter) {
    Bytes in;
    if (iter % 2 == 0) {
      in = Random(1 + rng() % 300, static_cast<uint32_t>(iter));
    } else {
      in = valid[rng() % valid.size()];
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) in[rng() % in.size()] = static_cast<uint8_t>(rng());
      if (rng() % 3 == 0) in.resize(1 + rng() % in.size());
    }
    size_t maxout = 1 + rng() % 0x40000;
    Bytes out(maxout);
    int n = fastlz::Decompress(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(maxout));
    ASSERT_GE(n, 0);
    ASSERT_LE(static_cast<size_t>(n), maxout);
  }
}

}  // namespace
