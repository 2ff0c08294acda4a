// Names of message nodes: the identity of a message and the numbering of
// duplicates within a folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/MessageID.h"
#include "Platform/Win32/WideText.h"

namespace {

// Checks message naming in two steps: MessageIdentity must turn the folder name, two times and
// three texts into a repeatable 64-bit value, and CMessageID must write such a value as decimal
// text and append a counter for duplicates. The counter belongs to the folder begun last, so
// BeginFolder comes before the names of a folder.
const SYSTEMTIME kSubmit{2024, 3, 2, 5, 9, 30, 15, 250};
const SYSTEMTIME kDelivery{2024, 3, 2, 5, 9, 30, 16, 0};

TEST(MessageIdentity, EveryPartOfTheMessageCounts) {
  const uint64_t base = MessageIdentity(u"Inbox", kSubmit, kDelivery, u"a@x", u"b@x", u"Hello");
  EXPECT_EQ(base, MessageIdentity(u"Inbox", kSubmit, kDelivery, u"a@x", u"b@x", u"Hello"));
  SYSTEMTIME later = kSubmit;
  later.wMilliseconds = 251;
  std::set<uint64_t> seen{base};
  const uint64_t variants[] = {
      MessageIdentity(u"Sent", kSubmit, kDelivery, u"a@x", u"b@x", u"Hello"),
      MessageIdentity(u"Inbox", later, kDelivery, u"a@x", u"b@x", u"Hello"),
      MessageIdentity(u"Inbox", kSubmit, later, u"a@x", u"b@x", u"Hello"),
      MessageIdentity(u"Inbox", kSubmit, kDelivery, u"c@x", u"b@x", u"Hello"),
      MessageIdentity(u"Inbox", kSubmit, kDelivery, u"a@x", u"c@x", u"Hello"),
      MessageIdentity(u"Inbox", kSubmit, kDelivery, u"a@x", u"b@x", u"Hello!"),
  };
  // insert(v).second is false for a value already in the set, so each variant must differ from the
  // base and from the variants before it.
  for (uint64_t v : variants) EXPECT_TRUE(seen.insert(v).second) << v;
  // Null texts count as empty ones.
  EXPECT_EQ(MessageIdentity(nullptr, kSubmit, kDelivery, nullptr, nullptr, nullptr),
            MessageIdentity(u"", kSubmit, kDelivery, u"", u"", u""));
}

// The identity is the CRC-64 of the UTF-16LE text the names document, the
// times written with "%04d%02d%01d%02d%02d%02d%02d%04d", wider fields whole.
TEST(MessageIdentity, IsTheCrcOfTheDocumentedText) {
  struct Case {
    SYSTEMTIME submit, delivery;
    const char16_t* text;  // after the folder name, before sender, recipients and subject
  } cases[] = {
      {kSubmit, kDelivery, u"20240320509301502502024032050930160000"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, u"00000000000000000000001011010101010001"},
      {{65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535},
       {10000, 10, 10, 10, 10, 10, 10, 10000},
       u"65535655356553565535655356553565535655351000010101010101010000"},
  };
  for (const Case& c : cases) {
    const std::u16string text = std::u16string(u"Inbox") + c.text + u"a@xb@xHello";
    std::string bytes;
    for (char16_t unit : text) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    uint64_t expected = 0;
    Crc64Block(bytes.data(), static_cast<uint32_t>(bytes.size()), &expected);
    EXPECT_EQ(MessageIdentity(u"Inbox", c.submit, c.delivery, u"a@x", u"b@x", u"Hello"), expected)
        << VqWideToUtf8(std::u16string(c.text));
  }
}

TEST(MessageID, DuplicatesAreNumberedFromOneInEachFolder) {
  CMessageID ids;
  ASSERT_TRUE(ids.HasBuffer());
  ids.BeginFolder();
  EXPECT_EQ(std::u16string(ids.Format(18446744073709551615ull, false)), u"18446744073709551615");
  EXPECT_EQ(std::u16string(ids.NextDuplicate()), u"18446744073709551615_1");
  EXPECT_EQ(std::u16string(ids.Format(42, false)), u"42");
  EXPECT_EQ(std::u16string(ids.NextDuplicate()), u"42_2");
  // The same folder in the next backup gives the same names.
  ids.BeginFolder();
  EXPECT_EQ(std::u16string(ids.Format(42, false)), u"42");
  EXPECT_EQ(std::u16string(ids.NextDuplicate()), u"42_1");
  // A copy is named by the identity and its own key.
  EXPECT_EQ(std::u16string(ids.FormatCopy(7, 18446744073709551615ull)), u"7_18446744073709551615");
  EXPECT_EQ(std::u16string(ids.FormatCopy(0, 0)), u"0_0");
  EXPECT_EQ(std::u16string(ids.NextDuplicate()), u"0_2");
}

}  // namespace
