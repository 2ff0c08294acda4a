// Mail that no one here wrote: odd but readable files are messages whose
// text is kept, and a file that cannot be read fails alone. Each case is a
// file the test writes into a small lab; its text must come back in the
// body or in an attachment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <string>

#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Lab/LabTime.h"
#include "tests/lab/MalformedMail.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;

namespace {

std::unique_ptr<Lab> LoadSmallLab(const vqtest::TestFolder& folder, LabStatus* status) {
  folder.Write("lab.json", R"json({
    "organisation": {"name": "Org", "domain": "t.local"},
    "servers": [{"name": "EX1", "version": "Version 14.3 (Build 123.4)",
                 "databases": [{"kind": "mailbox", "name": "DB1",
                                "mailboxes": [{"alias": "a", "displayName": "A"}]}]}]
  })json");
  std::unique_ptr<Lab> lab;
  Lab::Options options;
  options.statePath = folder.path() + "/state";
  *status = Lab::Load(folder.path(), options, &lab);
  return lab;
}

const Message* OnlyMessage(const Lab& lab) {
  const Mailbox* mailbox = lab.FindMailbox(u"a");
  if (!mailbox || !mailbox->root || mailbox->root->children.empty()) return nullptr;
  const Folder& inbox = *mailbox->root->children.front();
  return inbox.messages.size() == 1 ? inbox.messages.front().get() : nullptr;
}

// Every text of the content as UTF-8: the bodies, then each attachment.
std::string AllText(const MessageContent& content) {
  std::string text = ToUtf8(content.textBody) + "\n" + content.htmlBody;
  for (const Attachment& attachment : content.attachments) text += "\n" + attachment.bytes;
  return text;
}

class MalformedMessage : public ::testing::TestWithParam<vqtest::MalformedMail> {};

TEST_P(MalformedMessage, IsListedAndKeepsItsText) {
  const vqtest::MalformedMail& mail = GetParam();
  vqtest::TestFolder folder;
  folder.Write("mail/a/Inbox/odd.eml", mail.text);
  LabStatus status;
  std::unique_ptr<Lab> lab = LoadSmallLab(folder, &status);
  ASSERT_TRUE(status.ok()) << status.ToString();
  const Message* message = OnlyMessage(*lab);
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->Unreadable().empty()) << message->Unreadable();
  EXPECT_EQ(ToUtf8(message->subject), mail.subject);
  MessageContent content;
  status = lab->ReadMessageContent(*message, &content);
  ASSERT_TRUE(status.ok()) << status.ToString();
  const std::string text = AllText(content);
  for (const char* kept : mail.kept) {
    if (kept) {
      EXPECT_NE(text.find(kept), std::string::npos) << "lost: " << kept << "\nin: " << text;
    }
  }
  EXPECT_EQ(message->hasTextBody, !content.textBody.empty());
  EXPECT_EQ(message->attachments.size(), content.attachments.size());
}

INSTANTIATE_TEST_SUITE_P(RealWorldShapes, MalformedMessage, ::testing::ValuesIn(vqtest::MalformedMails()),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(MalformedMessage, WithoutDateIsDeliveredAtItsFileTimeAndNotSubmitted) {
  vqtest::TestFolder folder;
  folder.Write("mail/a/Inbox/odd.eml", "From: x@t.local\r\nSubject: No date\r\n\r\nBody\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.File("mail/a/Inbox/odd.eml").c_str(), &info), 0);
  LabStatus status;
  std::unique_ptr<Lab> lab = LoadSmallLab(folder, &status);
  ASSERT_TRUE(status.ok()) << status.ToString();
  const Message* message = OnlyMessage(*lab);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->submitTime, 0u);
  EXPECT_EQ(UnixFromFileTime(message->deliveryTime), info.st_mtim.tv_sec);
}

struct UnreadableFile {
  const char* name;
  std::string bytes;
  const char* reason;
};

class UnreadableMessage : public ::testing::TestWithParam<UnreadableFile> {};

TEST_P(UnreadableMessage, FailsAloneAndIsNamedByItsPath) {
  vqtest::TestFolder folder;
  folder.Write("mail/a/Inbox/bad.eml", GetParam().bytes);
  LabStatus status;
  std::unique_ptr<Lab> lab = LoadSmallLab(folder, &status);
  ASSERT_TRUE(status.ok()) << status.ToString();
  const Message* message = OnlyMessage(*lab);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->subject, u"Inbox/bad.eml");
  EXPECT_EQ(message->size, GetParam().bytes.size());
  MessageContent content;
  status = lab->ReadMessageContent(*message, &content);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.ToString().find("mail/a/Inbox/bad.eml"), std::string::npos) << status.ToString();
  EXPECT_NE(status.ToString().find(GetParam().reason), std::string::npos) << status.ToString();
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableMessage,
                         ::testing::Values(UnreadableFile{"Empty", "", "empty file"},
                                           UnreadableFile{"FieldNameOnly", "Subject", "cut off before its colon"},
                                           UnreadableFile{"NulBytes", std::string(5000, '\0'), "NUL byte"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
