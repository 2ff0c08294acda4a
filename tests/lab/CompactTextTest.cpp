// Model texts kept compact read back unit for unit.
#include "Platform/Lab/CompactText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vq::lab {
namespace {

struct TextCase {
  const char* what;
  std::u16string text;
  size_t bytesPerUnit;
};

TEST(CompactText, ReadsBackEveryKindOfText) {
  const TextCase cases[] = {
      {"ASCII", u"RE: Quarterly figures", 1},
      {"Latin-1 up to U+00FF", u"Gr\u00FC\u00DFe \u00FF", 1},
      {"first unit above Latin-1", u"caf\u00E9 \u0100", 2},
      {"Cyrillic", u"Привет из Москвы", 2},
      {"CJK", u"会議の議事録", 2},
      {"surrogate pair", u"smile \U0001F600 end", 2},
      {"lone surrogates",
       std::u16string(u"a\xD800"
                      u"b\xDC00",
                      4),
       2},
      {"embedded NUL", std::u16string(u"a\0b", 3), 1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CompactText text(c.text);
    EXPECT_EQ(text.str(), c.text);
    EXPECT_EQ(text.size(), c.text.size());
    EXPECT_TRUE(text == c.text);
    EXPECT_FALSE(text != c.text);
    EXPECT_FALSE(text == c.text + u"x");
    EXPECT_EQ(text.substr(1, 2), c.text.substr(1, 2));
    EXPECT_EQ(text.substr(3), c.text.substr(3));
    EXPECT_EQ(text.HeapBytes(), 4 + c.text.size() * c.bytesPerUnit);

    CompactText copy = text;
    EXPECT_EQ(copy, text);
    CompactText moved = std::move(copy);
    EXPECT_EQ(moved.str(), c.text);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
    moved = CompactText(u"other");
    moved = text;
    EXPECT_EQ(moved.str(), c.text);
  }
}

TEST(CompactText, EmptyHoldsNothing) {
  const CompactText none;
  const CompactText fromEmpty(u"");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.HeapBytes(), 0u);
  EXPECT_EQ(none, fromEmpty);
  EXPECT_EQ(none.str(), u"");
  EXPECT_EQ(none.substr(2), u"");
  EXPECT_NE(none, u"a");
}

}  // namespace
}  // namespace vq::lab
