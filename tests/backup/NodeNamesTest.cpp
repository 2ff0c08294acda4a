// Names of message nodes: the identity of a message and the numbering of
// duplicates within a folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ExchangeBackup/MessageID.h"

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

TEST(MessageID, DuplicatesAreNumberedFromOneInEachFolder) {
  CMessageID ids;
  ASSERT_TRUE(ids.HasBuffer());
  ids.BeginFolder();
  EXPECT_EQ(std::u16string(ids.Format(18446744073709551615ull, false)), u"18446744073709551615");
  EXPECT_EQ(std::u16string(ids.NextDuplicate()), u"18446744073709551615_1");
  EXPECT_EQ(std::u16string(ids.Format(42, false)), u"42");
  // The counter runs on across identities: 42 gets _2 because the name before it took _1.
  EXPECT_EQ(std::u16string(ids.NextDuplicate()), u"42_2");
  // The same folder in the next backup gives the same names.
  ids.BeginFolder();
  EXPECT_EQ(std::u16string(ids.Format(42, false)), u"42");
  EXPECT_EQ(std::u16string(ids.NextDuplicate()), u"42_1");
}

}  // namespace
