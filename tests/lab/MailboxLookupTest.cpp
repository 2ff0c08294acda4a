// Mailbox look-ups answer as a scan of the mailboxes in lab.json order
// would: by every name they take, without regard to case, the first
// mailbox of a name winning, created mailboxes included.
#include <gtest/gtest.h>

#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/MailboxIndex.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;

namespace {

class MailboxLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // b's display name is a's alias: a comes first and wins it.
    folder_.Write("lab.json", R"json({"organisation": {"name": "Org", "domain": "t.local"},
      "servers": [{"name": "EX1", "version": "Version 14.3 (Build 123.4)",
        "databases": [{"kind": "mailbox", "name": "DB1", "mailboxes": [
          {"alias": "ann", "displayName": "Ann Example"},
          {"alias": "bob", "displayName": "ANN"}]},
          {"kind": "mailbox", "name": "DB2", "mailboxes": [{"alias": "cyd", "displayName": "Cyd"}]}]}]})json");
    folder_.Write("mail/ann/Inbox/folder.json", "{}");
    folder_.Write("mail/bob/Inbox/folder.json", "{}");
    folder_.Write("mail/cyd/Inbox/folder.json", "{}");
    Lab::Options options;
    options.statePath = folder_.path() + "/state";
    const LabStatus status = Lab::Load(folder_.path(), options, &lab_);
    ASSERT_TRUE(status.ok()) << status.ToString();
  }
  vqtest::TestFolder folder_;
  std::unique_ptr<Lab> lab_;
};

TEST_F(MailboxLookupTest, EveryNameFindsItsMailbox) {
  const Mailbox* ann = lab_->Mailboxes()[0];
  const Mailbox* bob = lab_->Mailboxes()[1];
  struct Case {
    std::u16string key;
    const Mailbox* byName;   // FindMailbox
    const Mailbox* byShell;  // FindMailboxByShellKey
  } cases[] = {
      {u"ann", ann, ann},
      {u"ANN", ann, ann},  // also bob's display name: the first wins
      {u"Ann Example", ann, nullptr},
      {u"bob@t.local", bob, bob},
      {u"BOB@T.LOCAL", bob, bob},
      {bob->legacyDn, bob, bob},
      {bob->identity, nullptr, bob},
      {bob->distinguishedName, nullptr, bob},
      {bob->guid.ToString(), nullptr, bob},
      {u"nobody", nullptr, nullptr},
      {u"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lab_->FindMailbox(c.key), c.byName) << std::string(c.key.begin(), c.key.end());
    EXPECT_EQ(lab_->FindMailboxByShellKey(c.key), c.byShell) << std::string(c.key.begin(), c.key.end());
  }
}

TEST_F(MailboxLookupTest, CreatedMailboxIsFoundInItsPlace) {
  // Created in DB1, dan comes before cyd of DB2 in the order of mailboxes.
  const Mailbox* created = nullptr;
  ASSERT_TRUE(
      lab_->CreateMailbox(*lab_->FindDatabase(u"DB1"), {{"alias", "dan"}, {"displayName", "Cyd"}}, &created).ok());
  EXPECT_EQ(lab_->FindMailbox(u"dan"), created);
  // dan's display name is cyd's alias; dan comes first.
  EXPECT_EQ(lab_->FindMailbox(u"cyd"), created);
  EXPECT_EQ(lab_->FindMailboxByShellKey(u"cyd"), lab_->Mailboxes().back());
  EXPECT_EQ(lab_->FindMailboxByShellKey(u"DAN"), created);
}

// An index given no room ahead grows many times over: every key is still
// found for the first mailbox that has it, and a key none has is not.
TEST(MailboxIndex, KeysStayWithTheirFirstMailboxAsTheTableGrows) {
  MailboxIndex index([](std::u16string_view text, std::u16string* out) {
    for (const char16_t c : text) out->push_back(FoldCase(c));
  });
  EXPECT_EQ(index.Find(u"m1"), nullptr);
  std::vector<Mailbox> mailboxes(600);
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    const std::u16string number = ToUtf16(std::to_string(i));
    // The second key is also the first key of the mailbox ten further on.
    index.Add(&mailboxes[i], {u"M" + number, u"m" + ToUtf16(std::to_string(i + 10)), u""});
  }
  EXPECT_EQ(index.Find(u""), &mailboxes[0]);
  EXPECT_EQ(index.Find(u"m5"), &mailboxes[5]);
  EXPECT_EQ(index.Find(u"M15"), &mailboxes[5]);
  EXPECT_EQ(index.Find(u"m609"), &mailboxes[599]);
  EXPECT_EQ(index.Find(u"m610"), nullptr);
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    const Mailbox* first = i < 10 ? &mailboxes[i] : &mailboxes[i - 10];
    ASSERT_EQ(index.Find(u"m" + ToUtf16(std::to_string(i))), first) << i;
  }
  index.Clear();
  EXPECT_EQ(index.Find(u"m5"), nullptr);
}

}  // namespace
