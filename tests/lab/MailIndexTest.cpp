// The lab's mail index: a message keeps its modification time while its
// content stays, gets a later one when the content changes (also at the
// same size) and with it an entry id of its own; a second load of an
// unchanged file takes its properties from the index without reading it,
// a changed one is read again; a damaged index is only learned again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabText.h"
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
    std::u16string subject;
    bool operator==(const Seen& o) const {
      return delivery == o.delivery && modification == o.modification && id == o.id && subject == o.subject;
    }
  };
  // The first message's times, entry id and subject after a load.
  Seen Load() {
    std::unique_ptr<Lab> lab;
    Lab::Options options;
    options.statePath = folder_.path() + "/state";
    const LabStatus status = Lab::Load(folder_.path(), options, &lab);
    EXPECT_TRUE(status.ok()) << status.ToString();
    if (!lab) return Seen();
    const Message& m = *lab->FindMailbox(u"a")->root->children.front()->messages.front();
    EXPECT_EQ(lab->FindMessage(m.entryId), &m);
    return {m.deliveryTime, m.modificationTime, m.entryId, m.subject};
  }
  // New bytes of the same size written in place, the file's time put back:
  // to the index the file is unchanged.
  void MisspellInPlace(const std::string& name) {
    const std::string path = folder_.File(name);
    const auto time = std::filesystem::last_write_time(path);
    std::string text = ReadText(path);
    text.replace(text.find("Lunch"), 5, "Lnuch");
    {
      std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::filesystem::last_write_time(path, time);
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  for (const std::string& bytes :
       {std::string("VQLABMX1\x05\x00\x00\x00garbage", 19), std::string("nonsense"),
        std::string("VQLABMX1\xff\xff\xff\xff", 12), std::string("VQLABMX1\xff\xff\xff\xffgarbage", 19)}) {
    folder_.Write("state/mail-index.bin", bytes);
    EXPECT_EQ(Load(), first);
  }
}

TEST_F(MailIndexTest, UnchangedFileIsNotReadAgainAndAChangedOneIs) {
  Load();
  // To the index the file is unchanged, so its properties stay the old ones.
  MisspellInPlace("mail/a/Inbox/1.eml");
  const std::string path = folder_.File("mail/a/Inbox/1.eml");
  const auto time = std::filesystem::last_write_time(path);
  EXPECT_EQ(Load().subject, u"Lunch");
  std::filesystem::last_write_time(path, time + std::chrono::seconds(1));
  EXPECT_EQ(Load().subject, u"Lnuch");
}

// When another file changes, the index is written again: the records of the
// files as it knew them go back as they were, so such a file is still not
// read and its message keeps its times and entry id.
TEST_F(MailIndexTest, RecordsOfUnchangedFilesGoBackAsTheyWereWhenAnotherChanges) {
  folder_.Write("mail/a/Inbox/2.eml", kBefore);
  Load();
  folder_.Write("mail/a/Inbox/1.eml", kAfter);  // a modification time of its own
  const Seen edited = Load();
  MisspellInPlace("mail/a/Inbox/1.eml");
  folder_.Write("mail/a/Inbox/2.eml", kAfter);
  EXPECT_EQ(Load(), edited);
  EXPECT_EQ(Load(), edited);  // as the index written by the load before
}

// Every message of the bundled lab read from the index is the message read
// from its file.
TEST(MailIndexBundledLab, PropertiesFromTheIndexAreThoseOfTheFile) {
  vqtest::TestFolder state;
  Lab::Options options;
  options.statePath = state.path();
  const char* source = std::getenv("VQ_SOURCE_DIR");
  std::unique_ptr<Lab> parsed, indexed;
  ASSERT_TRUE(Lab::Load(std::string(source ? source : "..") + "/lab", options, &parsed).ok());
  ASSERT_TRUE(Lab::Load(std::string(source ? source : "..") + "/lab", options, &indexed).ok());
  auto addresses = [](const std::vector<Address>& list) {
    std::u16string text;
    for (const Address& a : list) text += a.name + u"<" + a.address + u">";
    return text;
  };
  auto attachments = [](const std::vector<AttachmentInfo>& list) {
    std::u16string text;
    for (const AttachmentInfo& a : list) {
      text += a.fileName + u"|" + a.mimeType + u"|" + a.contentId + u"|" + ToUtf16(std::to_string(a.size)) +
              (a.inlinePart ? u"i" : u"") + (a.embeddedMessage ? u"e" : u"") + u";";
    }
    return text;
  };
  size_t compared = 0;
  for (const Mailbox* mailbox : parsed->Mailboxes()) {
    if (!mailbox->root) continue;
    std::function<void(const Folder&)> visit = [&](const Folder& folder) {
      for (const auto& p : folder.messages) {
        const Message* i = indexed->FindMessage(p->entryId);
        ASSERT_NE(i, nullptr) << p->RelativePath();
        ++compared;
        EXPECT_EQ(i->RelativePath(), p->RelativePath());
        EXPECT_EQ(i->size, p->size);
        EXPECT_EQ(i->contentHash, p->contentHash);
        EXPECT_EQ(i->subject + u"|" + i->SubjectPrefix() + u"|" + i->NormalizedSubject(),
                  p->subject + u"|" + p->SubjectPrefix() + u"|" + p->NormalizedSubject());
        EXPECT_EQ(addresses({i->from, i->Sender()}) + addresses(i->to) + addresses(i->cc) + addresses(i->Bcc()) +
                      addresses(i->ReplyTo()),
                  addresses({p->from, p->Sender()}) + addresses(p->to) + addresses(p->cc) + addresses(p->Bcc()) +
                      addresses(p->ReplyTo()));
        EXPECT_EQ(i->DisplayTo() + i->DisplayCc() + i->DisplayBcc(), p->DisplayTo() + p->DisplayCc() + p->DisplayBcc());
        EXPECT_EQ(i->submitTime, p->submitTime);
        EXPECT_EQ(i->deliveryTime, p->deliveryTime);
        EXPECT_EQ(i->modificationTime, p->modificationTime);
        EXPECT_EQ(i->messageClass.str() + i->internetMessageId + i->InReplyTo() + i->References(),
                  p->messageClass.str() + p->internetMessageId + p->InReplyTo() + p->References());
        EXPECT_EQ(i->importance, p->importance);
        EXPECT_EQ(i->hasTextBody, p->hasTextBody);
        EXPECT_EQ(i->hasHtmlBody, p->hasHtmlBody);
        EXPECT_EQ(attachments(i->attachments), attachments(p->attachments));
      }
      for (const auto& child : folder.children) visit(*child);
    };
    visit(*mailbox->root);
  }
  EXPECT_GT(compared, 10u);
}

}  // namespace
