#include <gtest/gtest.h>

#include "Platform/Win32/WideText.h"

TEST(WideText, CopyTruncatesAndAlwaysTerminates) {
  char16_t buf[4];
  for (auto& c : buf) c = u'#';
  EXPECT_EQ(VqWcsCopy(buf, 4, u"abcdef"), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(VqWcsCopy(buf, 4, nullptr), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(VqWcsCopy(buf, 0, u"x"), 0u);  // nothing written
  // Here the count of 2 limits the copy, not the buffer.
  EXPECT_EQ(VqWcsCopyN(buf, 4, u"abcdef", 2), 2u);
  EXPECT_EQ(std::u16string(buf), u"ab");
  // Only one more unit fits behind "ab". The result is the length of the whole text, not of the
  // part added.
  EXPECT_EQ(VqWcsAppend(buf, 4, u"cdef"), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");

  char narrow[3];
  EXPECT_EQ(VqStrCopy(narrow, 3, "xyz"), 2u);
  EXPECT_STREQ(narrow, "xy");
}

TEST(WideText, Comparisons) {
  EXPECT_EQ(VqWcsCmp(u"abc", u"abc"), 0);
  EXPECT_LT(VqWcsCmp(u"abc", u"abd"), 0);
  EXPECT_GT(VqWcsCmp(u"abc", u"ab"), 0);
  EXPECT_EQ(VqWcsCmp(nullptr, u""), 0);
  EXPECT_EQ(VqWcsICmp(u"Exchange", u"eXCHANGE"), 0);
  EXPECT_NE(VqWcsICmp(u"\u00C4", u"\u00E4"), 0);  // only ASCII letters fold
  // By plain code units B comes before a; the order here comes from folding the case first.
  EXPECT_LT(VqWcsICmp(u"a", u"B"), 0);
  // The first six units, up to and including the backslash, are compared, so the differing last
  // letters do not count.
  EXPECT_EQ(VqWcsNICmp(u"Cloud\\x", u"CLOUD\\y", 6), 0);
  EXPECT_EQ(VqStrICmp("LANGUAGE", "language"), 0);
  // Code-unit order: a surrogate (U+D83D...) sorts below U+FFFD.
  EXPECT_LT(VqWcsCmp(u"\U0001F600", u"\uFFFD"), 0);
}

TEST(WideText, Search) {
  const char16_t* p = u"C:\\a\\b.img";
  EXPECT_EQ(VqWcsChr(p, u'\\'), p + 2);
  EXPECT_EQ(VqWcsRChr(p, u'\\'), p + 4);
  EXPECT_EQ(VqWcsRChr(p, u'/'), nullptr);
  EXPECT_EQ(VqWcsStr(p, u"b.i"), p + 5);
  EXPECT_EQ(VqWcsStr(p, u"zz"), nullptr);
}

TEST(WideText, Utf8RoundTripAndMalformedInput) {
  const std::string utf8 = "Posteingang \xC3\xA4\xE2\x98\x85 \xF0\x9F\x98\x80";
  const std::u16string wide = u"Posteingang \u00E4\u2605 \U0001F600";
  EXPECT_EQ(VqUtf8ToWide(utf8), wide);
  EXPECT_EQ(VqWideToUtf8(wide), utf8);

  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case bad[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},          // invalid lead byte
      {"a\xC3", u"a\uFFFD"},  // sequence cut at the end
      {"\xE2\x98"
       "x",
       u"\uFFFDx"},                 // continuation missing
      {"\xC0\x80", u"\uFFFD"},      // overlong form
      {"\xED\xA0\x80", u"\uFFFD"},  // encoded surrogate
  };
  for (const Case& c : bad) EXPECT_EQ(VqUtf8ToWide(c.in), c.out) << c.in;
  EXPECT_EQ(VqWideToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(WideText, ConversionIntoFixedBuffers) {
  char16_t w[4];
  // The last character needs two units; with "ab" and the terminator that makes five, one more
  // than there is.
  EXPECT_EQ(VqUtf8ToWideBuf("ab\xF0\x9F\x98\x80", w, 4), 2u);  // the pair does not fit: not split
  EXPECT_EQ(std::u16string(w), u"ab");
  char n[5];
  // One byte for the letter and three for the first star fill the buffer up to its terminator.
  EXPECT_EQ(VqWideToUtf8Buf(u"a\u2605\u2605", n, 5), 4u);  // second star (3 bytes) does not fit
  EXPECT_STREQ(n, "a\xE2\x98\x85");
}
