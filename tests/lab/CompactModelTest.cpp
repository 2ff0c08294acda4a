// The model's compact lists and in-place entry ids read as the vectors they
// stand for, through every change a loader makes to them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/Lab/LabModel.h"

namespace vq::lab {
namespace {

std::vector<std::u16string> Names(const CompactList<Address>& list) {
  std::vector<std::u16string> names;
  for (const Address& a : list) names.push_back(a.name.str() + u"<" + a.address.str() + u">");
  return names;
}

TEST(CompactList, HoldsWhatAVectorWould) {
  CompactList<Address> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  std::vector<std::u16string> want;
  // Growing past its room several times moves the elements along.
  for (int i = 0; i < 9; ++i) {
    const std::u16string name = u"Zoë Üller " + std::u16string(static_cast<size_t>(i) * 7, u'x');
    list.push_back({name, u"z" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"@lab.local"});
    want.push_back(name + u"<z" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"@lab.local>");
    ASSERT_EQ(Names(list), want) << i;
  }
  EXPECT_EQ(list.front().name, u"Zoë Üller ");
  EXPECT_EQ(list.back().address, u"z8@lab.local");

  CompactList<Address> copy(list);
  EXPECT_EQ(Names(copy), want);
  copy[0].name = u"Changed";
  EXPECT_EQ(list[0].name, u"Zoë Üller ") << "a copy holds elements of its own";

  CompactList<Address> moved(std::move(copy));
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty
  EXPECT_EQ(moved.size(), 9u);
  moved = list;
  EXPECT_EQ(Names(moved), want);
  moved = CompactList<Address>();
  EXPECT_TRUE(moved.empty());

  const std::vector<Address> asVector = list;
  ASSERT_EQ(asVector.size(), 9u);
  EXPECT_EQ(Names(CompactList<Address>(asVector)), want);

  list.resize(3);
  want.resize(3);
  EXPECT_EQ(Names(list), want);
  list.resize(5);
  want.resize(5, u"<>");
  EXPECT_EQ(Names(list), want) << "grown by empty elements";
  list.resize(0);
  EXPECT_TRUE(list.empty());
}

TEST(CompactModel, MessageCopyIsDeepAndEntryIdsStayAsGiven) {
  Message m;
  EXPECT_TRUE(m.entryId.empty());
  EXPECT_EQ(EntryId(m.entryId), EntryId()) << "a message without an id reads as none";
  const EntryId id = MakeEntryId(Guid::FromName("mailbox", u"a"), EntryKind::kMessage, "Inbox/0001.eml");
  m.entryId = id;
  EXPECT_EQ(EntryId(m.entryId), id);
  EXPECT_TRUE(m.entryId == id);
  Guid mailbox;
  EntryKind kind{};
  ASSERT_TRUE(ParseEntryId(m.entryId, &mailbox, &kind));
  EXPECT_EQ(kind, EntryKind::kMessage);

  m.subject = u"RE: Plan";
  m.to.push_back({u"Bob", u"bob@lab.local"});
  m.attachments.push_back({u"Bericht.pdf", u"application/pdf", u"", 1234, false, false});
  m.Rare().bcc.push_back({u"Carol", u"carol@lab.local"});
  Message copy(m);
  m.Rare().bcc[0].name = u"Dora";
  m.to.clear();
  EXPECT_EQ(copy.entryId, m.entryId);
  EXPECT_EQ(copy.subject, u"RE: Plan");
  EXPECT_EQ(copy.DisplayTo(), u"Bob");
  EXPECT_EQ(copy.DisplayBcc(), u"Carol");
  ASSERT_EQ(copy.attachments.size(), 1u);
  EXPECT_EQ(copy.attachments[0].size, 1234u);
}

}  // namespace
}  // namespace vq::lab
