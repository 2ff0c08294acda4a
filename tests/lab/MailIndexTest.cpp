// The lab's mail index: a message keeps its modification time while its
// content stays, gets a later one when the content changes (also at the
// same size) and with it an entry id of its own, and a damaged index is only
// learned again.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Lab/Lab.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;

namespace {

const char* kBefore =
    "From: a@t.local\r\nSubject: Lunch\r\nDate: Mon, 2 Mar 2009 09:14:55 +0000\r\n\r\nLunch at noon?\r\n";
const char* kAfter =
    "From: a@t.local\r\nSubject: Lunch\r\nDate: Mon, 2 Mar 2009 09:14:55 +0000\r\n\r\nLunch at 1pm??\r\n";

class MailIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("lab.json", R"json({"organisation": {"name": "Org", "domain": "t.local"},
      "servers": [{"name": "EX1", "version": "Version 14.3 (Build 123.4)",
        "databases": [{"kind": "mailbox", "name": "DB1", "mailboxes": [{"alias": "a", "displayName": "A"}]}]}]})json");
    folder_.Write("mail/a/Inbox/1.eml", kBefore);
  }
  struct Seen {
    FileTime delivery = 0;
    FileTime modification = 0;
    EntryId id;
    bool operator==(const Seen& o) const {
      return delivery == o.delivery && modification == o.modification && id == o.id;
    }
  };
  // The message's times and entry id after a load.
  Seen Load() {
    std::unique_ptr<Lab> lab;
    Lab::Options options;
    options.statePath = folder_.path() + "/state";
    const LabStatus status = Lab::Load(folder_.path(), options, &lab);
    EXPECT_TRUE(status.ok()) << status.ToString();
    if (!lab) return Seen();
    const Message& m = *lab->FindMailbox(u"a")->root->children.front()->messages.front();
    EXPECT_EQ(lab->FindMessage(m.entryId), &m);
    return {m.deliveryTime, m.modificationTime, m.entryId};
  }
  vqtest::TestFolder folder_;
};

TEST_F(MailIndexTest, ModificationTimeAndEntryIdFollowTheContent) {
  const Seen first = Load();
  EXPECT_EQ(first.modification, first.delivery);  // as delivered
  EXPECT_EQ(first.id, MakeEntryId(Guid::FromName("mailbox", u"/o=Org/ou=First Administrative Group/cn=Recipients/cn=a"),
                                  EntryKind::kMessage, "Inbox/1.eml"));
  EXPECT_EQ(Load(), first);                      // unchanged: as it was
  folder_.Write("mail/a/Inbox/1.eml", kBefore);  // written again, the same bytes
  EXPECT_EQ(Load(), first);

  folder_.Write("mail/a/Inbox/1.eml", kAfter);  // the same size
  const Seen edited = Load();
  EXPECT_GT(edited.modification, first.modification);
  EXPECT_EQ(edited.modification % 10000000, 0u) << "whole seconds, as every adapter shows them";
  EXPECT_EQ(edited.delivery, first.delivery);
  EXPECT_NE(edited.id, first.id);
  EXPECT_EQ(Load(), edited);

  folder_.Write("mail/a/Inbox/1.eml", kBefore);  // back to the first text: a change too
  const Seen again = Load();
  EXPECT_GT(again.modification, edited.modification);
  EXPECT_NE(again.id, edited.id);
  EXPECT_NE(again.id, first.id);
}

TEST_F(MailIndexTest, DamagedIndexIsLearnedAgain) {
  const auto first = Load();
  for (const std::string& bytes : {std::string("VQLABMX1\x05\x00\x00\x00garbage", 19), std::string("nonsense")}) {
    folder_.Write("state/mail-index.bin", bytes);
    EXPECT_EQ(Load(), first);
  }
}

}  // namespace
