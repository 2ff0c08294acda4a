// The EWS mailbox, folder and message objects over both adapters: what they
// list, the records they write, the content they export and import, and
// the adapter's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "ExchangeBackup/MailAccess/EwsHandleAccess.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MAPIExchangeExEWSImpl.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "Platform/Ews/EwsService.h"
#include "Platform/Lab/LabText.h"
#include "tests/ews/EwsConfig.h"
#include "tests/ews/EwsLab.h"
#include "tests/ews/EwsWalk.h"

namespace {

// Opens lab mailboxes through one adapter at a time and compares the resulting folder and message
// objects with the lab's own model. The fixture adds the small mailbox kim, whose contents are
// known exactly, while alice from the bundled lab serves for the full walk. Tests go from the
// holder to a mailbox, then to a folder, then to a message, and each level is obtained from the
// one above. The last test needs neither lab nor adapter: it feeds attribute texts straight into
// the record filler.
enum class Adapter { kManaged, kCom };

// The array also holds a closing zero, so the comparisons pass the length 8 explicitly.
const char kCompoundFileSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Mailbox kim: top folders "Archive", "Notes"
// without container class, and "Inbox" with a sub-folder "Sub" without one.
std::map<std::string, std::string> KimMail() {
  const std::string message =
      "From: A <a@lab.local>\r\nTo: B <b@lab.local>\r\nSubject: Hello\r\n"
      "Date: Sun, 15 Mar 2009 08:05:09 +0000\r\n\r\nBody\r\n";
  return {{"mail/kim/Archive/0001.eml", message},
          {"mail/kim/Archive/0002.eml", message},
          {"mail/kim/Notes/folder.json", R"({"containerClass": null})"},
          {"mail/kim/Inbox/0001.eml", message},
          {"mail/kim/Inbox/Sub/folder.json", R"({"containerClass": null})"}};
}

class EwsObjects : public ::testing::TestWithParam<Adapter> {
 protected:
  EwsObjects()
      : lab_(
            [](nlohmann::json& server) {
              server["host"]["ewsAdapters"] = {GetParam() == Adapter::kManaged ? "managed" : "com"};
              server["databases"][0]["mailboxes"].push_back({{"alias", "kim"}, {"displayName", "Kim Kwon"}});
            },
            KimMail()),
        config_(LabAccount()) {}

  void SetUp() override {
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    ASSERT_EQ(holder_.SetExchangeVersion(u"Version 15.1 (Build 2507.6)", 15, 1), 0);
    ASSERT_TRUE(GetParam() == Adapter::kManaged ? holder_.UsesManagedAdapter() : holder_.UsesComAdapter());
  }

  // Failures are recorded without ending the test, and the result may then be null, so callers
  // check it before use.
  MapiMailBox* Open(const char16_t* name) {
    MapiMailBox* mailbox = nullptr;
    EXPECT_EQ(holder_.InitializeJust1MailBox(name, u"EX2016"), 0);
    EXPECT_EQ(holder_.GetMailBox(name, &mailbox), 0);
    return mailbox;
  }

  // Compares the exact name and passes over entries that can't be fetched; null means that no top
  // folder matched.
  MapiMailFolder* TopFolder(MapiMailBox* mailbox, const std::u16string& name) {
    for (int i = 0; i < mailbox->GetFolderCount(); ++i) {
      MapiMailFolder* folder = nullptr;
      if (mailbox->GetFolderItem(i, &folder) == 0 && folder->name == name) return folder;
    }
    return nullptr;
  }

  EwsLab lab_;
  EwsConfig config_;
  CMAPIExchangeExEWSImpl holder_;
};

TEST_P(EwsObjects, RecordsCarryTheAdaptersAttributes) {
  MapiMailBox* mailbox = Open(u"alice");
  ASSERT_NE(mailbox, nullptr);
  const vq::lab::Mailbox& model = *lab_.lab().FindMailbox(u"alice");
  std::vector<WalkedFolder> walked = WalkMailbox(mailbox, true);
  size_t folders = 0, messages = 0;
  for (const WalkedFolder& folder : walked) {
    EXPECT_EQ(folder.record.estimatedSize, 0u) << vq::lab::ToUtf8(folder.record.fullPath);
    EXPECT_EQ(folder.record.messageCount, static_cast<int32_t>(folder.messages.size()));
    EXPECT_EQ(folder.record.fullPath.rfind(u"alice\\", 0), 0u);
    for (const WalkedMessage& message : folder.messages) {
      EXPECT_EQ(message.record.path, folder.record.fullPath + u"\\");
      EXPECT_EQ(message.record.deliveryTime.wDayOfWeek, 0);
      EXPECT_EQ(message.record.deliveryTime.wMilliseconds, 0);
      EXPECT_EQ(message.saved, 0);
      EXPECT_EQ(message.content.compare(0, 8, kCompoundFileSignature, 8), 0) << "a .msg compound file";
      ++messages;
    }
    ++folders;
  }
  size_t labFolders = 0, labMessages = 0;
  std::function<void(const vq::lab::Folder&)> count = [&](const vq::lab::Folder& f) {
    ++labFolders;
    labMessages += f.messages.size();
    for (const auto& child : f.children) count(*child);
  };
  for (const auto& top : model.root->children) count(*top);
  EXPECT_EQ(folders, labFolders);
  EXPECT_EQ(messages, labMessages);

  // One message against the lab: the identity is the CRC-64 of its item id.
  auto labInbox = std::find_if(model.root->children.begin(), model.root->children.end(),
                               [](const auto& f) { return f->displayName == u"Inbox"; });
  ASSERT_NE(labInbox, model.root->children.end());
  const vq::lab::Folder& inbox = **labInbox;
  auto found =
      std::find_if(walked.begin(), walked.end(), [](const WalkedFolder& f) { return f.record.name == u"Inbox"; });
  ASSERT_NE(found, walked.end());
  ASSERT_EQ(found->messages.size(), inbox.messages.size());
  const vq::lab::Message& first = *inbox.messages[0];
  const vq::mail::MailMessageRecord& record = found->messages[0].record;
  std::u16string id;
  for (uint8_t b : first.entryId)
    id += vq::lab::ToUtf16(std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 15]);
  EXPECT_EQ(record.identity, vq::mail::EwsIdentity(id));
  EXPECT_EQ(record.subject, first.subject);
  EXPECT_EQ(record.to, first.DisplayTo());
  EXPECT_EQ(record.size, static_cast<uint32_t>(first.size));
  EXPECT_EQ(record.messageClass, first.messageClass);
}

TEST_P(EwsObjects, FoldersInheritAMissingClass) {
  MapiMailBox* mailbox = Open(u"kim");
  ASSERT_NE(mailbox, nullptr);
  // Sub lies below Inbox and isn't counted here.
  ASSERT_EQ(mailbox->GetFolderCount(), 3);
  MapiMailFolder* archive = TopFolder(mailbox, u"Archive");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->GetMailMessageCount(), 2);
  MapiMailFolder* notes = TopFolder(mailbox, u"Notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->containerClass, u"") << "a top folder keeps an empty class";
  MapiMailFolder* inbox = TopFolder(mailbox, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  ASSERT_EQ(inbox->GetSubFolderCount(), 1);
  MapiMailFolder* sub = nullptr;
  ASSERT_EQ(inbox->GetSubFolderItem(0, &sub), 0);
  EXPECT_EQ(sub->containerClass, u"IPF.Note") << "a sub-folder takes its parent's class";
  // The path begins with the alias kim and not with the display name Kim Kwon.
  EXPECT_EQ(sub->fullPath, u"kim\\Inbox\\Sub");
  // The type number tells the back ends apart: 6 for a folder of the managed adapter, 1 for one of
  // the COM adapter.
  EXPECT_EQ(inbox->GetType(), GetParam() == Adapter::kManaged ? 6 : 1);
}

TEST_P(EwsObjects, ImportsWhatItExportsAndExportsWholeFiles) {
  MapiMailBox* mailbox = Open(u"kim");
  ASSERT_NE(mailbox, nullptr);
  MapiMailFolder* inbox = TopFolder(mailbox, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  MapiMailMessage* message = nullptr;
  ASSERT_EQ(inbox->GetMailMessage(0, &message), 0);

  // The export cuts a longer file that was there before.
  vqtest::TestFolder folder("vqexport");
  const std::string path = folder.path() + "/message.msg";
  // One mebibyte is far more than this short message needs. If the export only overwrote the
  // beginning, the file would keep its 1048576 bytes and the size check below would fail.
  std::ofstream(path) << std::string(1 << 20, 'x');
  ASSERT_EQ(message->ExportToFile(VqUtf8ToWide(path).c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string exported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_LT(exported.size(), 1u << 20);
  ASSERT_EQ(exported.compare(0, 8, kCompoundFileSignature, 8), 0);

  IMapiBuffer buffer;
  ASSERT_EQ(buffer.LoadFromFile(VqUtf8ToWide(path).c_str()), 0);
  MailFolderImpl* target = TopFolder(mailbox, u"Archive")->Impl();
  // Archive starts with two messages, so a successful import has to show three, without the folder
  // being opened again.
  const int before = target->GetMailMessageCount();
  MailMessageImpl* imported = target->ImportMessageFromMemory(&buffer, nullptr);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(target->GetMailMessageCount(), before + 1);
  EXPECT_NE(imported->GetMsgInfo()->identity, 0u);
  EXPECT_EQ(imported->GetMsgInfo()->subject, message->subject) << "the adapter read the .msg file it was given";
  EXPECT_EQ(imported->GetMsgInfo()->from, message->from);
  EXPECT_EQ(imported->GetMsgInfo()->submitTime.wYear, 2009);
  EXPECT_EQ(imported->GetMsgInfo()->messageClass, u"IPM.Note") << "the folder's class as a message class";
  if (GetParam() == Adapter::kManaged) {
    EXPECT_EQ(target->ImportMail(&buffer, 3), nullptr) << "an unknown kind";
  }
  // Deletion is refused even for a message that was just imported, so the import stays in the
  // folder.
  EXPECT_EQ(target->DeleteMessage(imported->GetMsgInfo()), -1);
}

TEST_P(EwsObjects, CreatesFoldersOnceAfterTheirPattern) {
  MapiMailBox* mailbox = Open(u"alice");
  ASSERT_NE(mailbox, nullptr);
  const int before = mailbox->GetFolderCount();
  MapiMailFolder* restored = mailbox->CreateFolder(u"Restored", u"", nullptr, 0);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(mailbox->GetFolderCount(), before + 1);
  EXPECT_EQ(restored->fullPath, u"alice\\Restored");
  EXPECT_EQ(mailbox->CreateFolder(u"Restored", u"", nullptr, 0), restored) << "an existing folder is reused";

  // A sub-folder after the record of a calendar takes the calendar's class.
  const std::u16string calendar = RecordOf(TopFolder(mailbox, u"Calendar"));
  MapiMailFolder* child =
      restored->CreateFolder(u"Dates", u"", calendar.data(), static_cast<uint32_t>(calendar.size() * 2));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->containerClass, u"IPF.Appointment");
  EXPECT_EQ(child->fullPath, u"alice\\Restored\\Dates");
  EXPECT_EQ(restored->GetSubFolderCount(), 1);
  EXPECT_EQ(mailbox->DeleteFolder(restored), -1) << "folders are not deleted through EWS";
}

TEST_P(EwsObjects, AFailingAdapterFailsTheExportWithoutRaising) {
  MapiMailBox* mailbox = Open(u"kim");
  ASSERT_NE(mailbox, nullptr);
  MapiMailMessage* message = nullptr;
  ASSERT_EQ(TopFolder(mailbox, u"Inbox")->GetMailMessage(0, &message), 0);
  // The faults are set after the message was fetched, so listing works and only reading the
  // content fails.
  vq::ews::ScopedFault com(vq::ews::ComAdapterFaults(), "GetContent", E_ACCESSDENIED);
  vq::ews::ScopedFault managed(vq::dotnet::Faults(), "GetContent", E_ACCESSDENIED);
  IMapiBuffer* buffer = nullptr;
  // The adapter's error has to arrive as the return value -2, for the buffer here and for the file
  // below.
  EXPECT_EQ(message->SaveMessage(&buffer), -2);
  EXPECT_EQ(message->ExportToFile(u"/nonexistent/folder/file.msg"), -2);
}

INSTANTIATE_TEST_SUITE_P(BothAdapters, EwsObjects, ::testing::Values(Adapter::kManaged, Adapter::kCom),
                         [](const ::testing::TestParamInfo<Adapter>& tested) {
                           return tested.param == Adapter::kManaged ? std::string("Managed") : std::string("Com");
                         });

TEST(EwsRecordFill, ReadsTimesAndCutsTheSizeToItsLow32Bits) {
  struct Case {
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. 3000000000 is above the signed limit of
    // 2147483647 but fits unsigned and must come through unchanged. An empty text counts as 0.
    const char16_t* size;
    uint32_t expected;
  } cases[] = {{u"", 0}, {u"4294967297", 1}, {u"3000000000", 3000000000u}, {u"17", 17}};
  for (const Case& c : cases) {
    MapiMailMessage record;
    vq::mail::FillEwsRecord(&record, u"box\\Inbox", [&](const char16_t* name) -> std::u16string {
      // Building a string compares the characters; comparing the two pointers would not.
      if (std::u16string(name) == u"size") return c.size;
      if (std::u16string(name) == u"receivetime") return u"2009-03-15 08:05:09";
      return u"";
    });
    EXPECT_EQ(record.size, c.expected);
    EXPECT_EQ(record.path, u"box\\Inbox\\");
    EXPECT_EQ(record.deliveryTime.wYear, 2009);
    EXPECT_EQ(record.deliveryTime.wHour, 8);
    EXPECT_EQ(record.deliveryTime.wSecond, 9);
    EXPECT_EQ(record.deliveryTime.wDayOfWeek, 0);
    // The submit time gets an empty text from the callback, which has to leave the field at zero.
    EXPECT_EQ(record.submitTime.wYear, 0);
  }
}

}  // namespace
