#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WinTypes.h"

// Both macros add the format and arguments as source text to a failure, since the compared strings
// alone would not tell which conversion went wrong.
#define EXPECT_WFMT(expected, ...) EXPECT_EQ(VqFormatString(__VA_ARGS__), std::u16string(expected)) << #__VA_ARGS__
#define EXPECT_NFMT(expected, ...) EXPECT_EQ(VqFormatNarrowString(__VA_ARGS__), std::string(expected)) << #__VA_ARGS__

TEST(WideFormat, ConversionTable) {
  // Strings of both widths, in a wide format.
  EXPECT_WFMT(u"[Brennik]Exchange Mail Backup:Start.", u"[Brennik]Exchange Mail Backup:%s.", u"Start");
  EXPECT_WFMT(u"Failed to Load lib (Err=0x86002) Dravix", u"Failed to Load lib (Err=0x%x) %S", 0x86002u, "Dravix");
  EXPECT_WFMT(u"n\u00E4r|w", u"%hs|%ls", "n\xC3\xA4r", u"w");
  EXPECT_WFMT(u"(null)", u"%s", static_cast<const char16_t*>(nullptr));
  EXPECT_WFMT(u"[  ab][ab  ][abc]", u"[%4s][%-4s][%.3s]", u"ab", u"ab", u"abcdef");
  EXPECT_WFMT(u"x\u2605y", u"%c%c%C", u'x', u'\u2605', 'y');
  // Integers: sizes as MSVC reads them ("l" is 32-bit, "I64"/"ll" 64-bit).
  EXPECT_WFMT(u"-5 4294967295 ffffffff", u"%ld %lu %lx", static_cast<LONG>(-5), 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_WFMT(u"18446744073709551615 -9223372036854775808", u"%I64u %lld", UINT64_MAX,
              static_cast<long long>(INT64_MIN));
  EXPECT_WFMT(u"0x1a2b3c4d5e6f7", u"0x%I64x", static_cast<UINT64>(0x1a2b3c4d5e6f7ull));
  EXPECT_WFMT(u"-1 65535 -1 255", u"%hd %hu %hhd %hhu", 0xFFFF, 0xFFFF, 0xFF, 0xFF);
  EXPECT_WFMT(u"-2147483648", u"%d", INT32_MIN);
  EXPECT_WFMT(u"0001 +7 ' 7' 7   |00042", u"%04d %+d '% d' %-4d|%05i", 1, 7, 7, 7, 42);
  EXPECT_WFMT(u"  007 0x1f 0X1F 017 0 ", u"%5.3d %#x %#X %#o %#x %.0d", 7, 31, 31, 15, 0, 0);
  EXPECT_WFMT(u"00000001 0BADF00D", u"%08X %08lX", 1u, 0xBADF00Du);
  EXPECT_WFMT(u"[   42][42   ][  3.14]", u"[%*d][%-*d][%*.*f]", 5, 42, -5, 42, 6, 2, 3.14159);
  EXPECT_WFMT(u"12345678901234 -3", u"%Iu %Id", static_cast<uintptr_t>(12345678901234ull), static_cast<intptr_t>(-3));
  // Floating values and pointers.
  EXPECT_WFMT(u"1.500000 2.5e+00 0.1 1e+10", u"%f %.1e %g %g", 1.5, 2.5, 0.1, 1e10);
  EXPECT_WFMT(u"00000000DEADBEEF", u"%p", reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF)));
  // Literal percent, unknown conversions, and %n which writes nothing.
  EXPECT_WFMT(u"100% %q %", u"100%% %q %", 0);
  int untouched = 7;
  EXPECT_WFMT(u"ab", u"a%nb", &untouched);
  EXPECT_EQ(untouched, 7);
}

TEST(WideFormat, NarrowFormatsSwapTheStringWidths) {
  EXPECT_NFMT("Boot:Utility\\mod.IniFile\\IniFile 12 failed:00000002\n", "Boot:%s %d failed:%08X\n",
              "Utility\\mod.IniFile\\IniFile", 12, 2u);
  // Wide arguments come out as UTF-8 in a narrow result.
  EXPECT_NFMT("wide \xE2\x98\x85 narrow", "%S %hs", u"wide \u2605", "narrow");
  EXPECT_NFMT("\xE2\x98\x85|x", "%C|%c", u'\u2605', 'x');
}

TEST(WideFormat, FixedBufferTruncation) {
  char16_t buf[8];
  for (auto& c : buf) c = u'#';
  EXPECT_EQ(VqFormat(buf, 8, u"%s", u"abc"), 3);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // Longer than the buffer: cut at capacity - 1, terminated, -1.
  struct Case {
    size_t capacity;
    const char16_t* fmt;
    const char16_t* arg;
    const char16_t* kept;
    int result;
  };
  const Case cases[] = {
      {8, u"%s", u"abcdefgh", u"abcdefg", -1},
      {8, u"%s", u"abcdefg", u"abcdefg", 7},  // exactly fits
      {4, u"x%10s", u"a", u"x  ", -1},        // padding counts
      {1, u"%s", u"a", u"", -1},
      {6, u"%s%%", u"1234", u"1234%", 5},
  };
  for (const Case& c : cases) {
    for (auto& ch : buf) ch = u'#';
    EXPECT_EQ(VqFormat(buf, c.capacity, c.fmt, c.arg), c.result) << c.capacity;
    EXPECT_EQ(std::u16string(buf), std::u16string(c.kept));
    for (size_t i = c.capacity; i < 8; ++i) EXPECT_EQ(buf[i], u'#') << "written past the buffer";
  }
  EXPECT_EQ(VqFormat(buf, 0, u"x"), -1);
  EXPECT_EQ(VqFormat(nullptr, 8, u"x"), -1);
  char narrow[4];
  EXPECT_EQ(VqFormatNarrow(narrow, 4, "%S", u"\u2605\u2605"), -1);
  EXPECT_STREQ(narrow, "\xE2\x98\x85");  // never a partial sequence
}

// Two texts are compatible when their conversions take the same kinds of argument in the same
// order. %d, %ld and %u agree, being all 32-bit integers, and %% takes no argument. A different
// count, string width or integer size is refused, because the arguments passed would then be read
// wrongly.
TEST(WideFormat, CompatibilityOfReplacementTexts) {
  EXPECT_TRUE(VqFormatCompatible(u"Aufgabe: %s", u"Task name: %s"));
  EXPECT_TRUE(VqFormatCompatible(u"%d von %d, 100%%", u"%ld of %u"));
  EXPECT_FALSE(VqFormatCompatible(u"%s %s", u"%s"));
  EXPECT_FALSE(VqFormatCompatible(u"%d", u"%s"));
  EXPECT_FALSE(VqFormatCompatible(u"%S", u"%s"));
  EXPECT_FALSE(VqFormatCompatible(u"%I64u", u"%u"));
  EXPECT_TRUE(VqFormatCompatible(u"no conversions", u"none either"));
}
