// A mailbox walked in the order of the backup's node walk: every folder
// record, message record and .msg content against what the lab holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MailFolderRecord.h"
#include "ExchangeBackup/MailAccess/MailMessageRecord.h"
#include "ExchangeBackup/MailAccess/MailRecordText.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Mapi/MapiSystem.h"
#include "Platform/Win32/WideText.h"
#include "tests/mapi/MapiTestLab.h"

namespace {

using vq::mail::MailFolderRecord;
using vq::mail::MailMessageRecord;

// Zero means no time and stays an all-zero SYSTEMTIME; converting it would give the year 1601
// instead. Any other value is split into its low and high 32 bits, the form FileTimeToSystemTime
// takes.
SYSTEMTIME LabTime(uint64_t fileTime) {
  SYSTEMTIME t{};
  if (!fileTime) return t;
  FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  FileTimeToSystemTime(&ft, &t);
  return t;
}

// Asks for a record twice as the walk does: once for the size, once with
// a buffer of that size.
template <class Handle>
std::u16string RecordOf(Handle* handle) {
  uint32_t size = 0;
  void* none = nullptr;
  // With a null buffer and size 0 the call has to fail with -1 and still leave the needed byte
  // count in size.
  EXPECT_EQ(handle->SaveData(&none, &size), -1);
  // The filler is not zero, so the two zero bytes checked below must have been written by
  // SaveData.
  std::string bytes(size, '\x55');
  void* buffer = bytes.data();
  EXPECT_EQ(handle->SaveData(&buffer, &size), 0);
  EXPECT_EQ(size, bytes.size());
  EXPECT_GE(size, 2u);
  // The record ends with one UTF-16 terminator, which is counted in its size.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
  return vq::mail::RecordText(bytes.data(), bytes.size());
}

// The .msg content through the process-wide buffer in chunks of 1 MiB.
std::string ContentOf(MapiMailMessage* message) {
  IMapiBuffer* buffer = nullptr;
  EXPECT_EQ(message->SaveMessage(&buffer), 0);
  if (!buffer) return {};
  uint64_t size = 0;
  EXPECT_EQ(buffer->GetSize(&size), 0);
  std::string content;
  std::string chunk(1 << 20, '\0');
  // The offset moves on by what was really read, so short reads are allowed. Content of 2.5 MiB
  // takes reads of 1, 1 and 0.5 MiB when each is filled.
  for (uint64_t offset = 0; offset < size;) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), size - offset));
    uint32_t got = 0;
    // A read that succeeds with no bytes has to end the loop too, or the offset would stand still
    // forever.
    if (buffer->ReadAt(offset, chunk.data(), want, &got) != 0 || got == 0) break;
    content.append(chunk.data(), got);
    offset += got;
  }
  // The bytes are already copied into the string, so the result does not depend on the buffer once
  // the reference is given back.
  buffer->ReleaseRef();
  return content;
}

class Walk {
 public:
  // Walks the handle's messages and sub-folders against the lab folder.
  void Folder(MapiMailFolder* handle, const vq::lab::Folder& expected, const std::u16string& path) {
    ++folders;
    MailFolderRecord record = MailFolderRecord::FromText(RecordOf(handle));
    MailFolderRecord want;
    want.estimatedSize = static_cast<uint32_t>(expected.TotalMessageSize()) + expected.messages.size() * 21504ull;
    want.subFolderCount = static_cast<int32_t>(expected.children.size());
    want.messageCount = 0;
    want.fullPath = path;
    want.name = expected.displayName;
    want.containerClass = expected.hasContainerClass ? expected.containerClass : u"";
    EXPECT_EQ(RecordOf(handle), want.ToText()) << VqWideToUtf8(path);

    // Newest delivery first; equal times keep the store's order.
    std::vector<const vq::lab::Message*> messages;
    for (const auto& m : expected.messages) messages.push_back(m.get());
    std::stable_sort(messages.begin(), messages.end(), [](const vq::lab::Message* a, const vq::lab::Message* b) {
      return a->deliveryTime > b->deliveryTime;
    });
    ASSERT_EQ(handle->GetMailMessageCount(), static_cast<int>(messages.size()));
    for (size_t i = 0; i < messages.size(); ++i) {
      MapiMailMessage* message = nullptr;
      ASSERT_EQ(handle->GetMailMessage(static_cast<int>(i), &message), 0);
      const vq::lab::Message& m = *messages[i];
      MailMessageRecord wantMessage;
      wantMessage.deliveryTime = LabTime(m.deliveryTime);
      wantMessage.submitTime = LabTime(m.submitTime);
      wantMessage.size = static_cast<uint32_t>(m.size);
      wantMessage.path = path + u"\\";
      wantMessage.from = m.from.name.empty() ? m.from.address : m.from.name;
      wantMessage.to = m.DisplayTo();
      wantMessage.cc = m.DisplayCc();
      wantMessage.subject = m.subject;
      Crc64Block(m.entryId.data(), static_cast<uint32_t>(m.entryId.size()), &wantMessage.identity);
      wantMessage.messageClass = m.messageClass;
      EXPECT_EQ(RecordOf(message), wantMessage.ToText()) << m.RelativePath();

      std::string content = ContentOf(message);
      EXPECT_EQ(content.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) << m.RelativePath();
      if (!m.subject.empty()) {
        EXPECT_NE(content.find(vq::mail::RecordBytes(m.subject)), std::string::npos) << m.RelativePath();
      }
      contentBytes += content.size();
      ++messagesSeen;
    }

    std::vector<const vq::lab::Folder*> children;
    for (const auto& c : expected.children) children.push_back(c.get());
    std::sort(children.begin(), children.end(),
              [](const vq::lab::Folder* a, const vq::lab::Folder* b) { return a->displayName < b->displayName; });
    ASSERT_EQ(handle->GetSubFolderCount(), static_cast<int>(children.size()));
    for (size_t i = 0; i < children.size(); ++i) {
      MapiMailFolder* sub = nullptr;
      ASSERT_EQ(handle->GetSubFolderItem(static_cast<int>(i), &sub), 0);
      ASSERT_EQ(sub->name, children[i]->displayName);
      Folder(sub, *children[i], path + u"\\" + children[i]->displayName);
    }
  }

  int folders = 0;
  int messagesSeen = 0;
  uint64_t contentBytes = 0;
};

// Counts from the lab's data alone, the folder's own messages and those at every depth below, so
// the result can be held against what a Walk has seen.
int CountMessages(const vq::lab::Folder& folder) {
  int n = static_cast<int>(folder.messages.size());
  for (const auto& c : folder.children) n += CountMessages(*c);
  return n;
}

// Opens one mailbox through a holder of its own and walks each top folder. The mailbox is looked
// up by the same display name it was initialized with, and the handles are used only until
// UnInitialize.
void WalkMailbox(const vq::lab::Mailbox& mailbox, const char16_t* server, Walk* walk) {
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  holder.SetExchangeVersion(u"Version 8.3 (Build 83.6)", 15, 1);
  ASSERT_EQ(holder.InitializeJust1MailBox(mailbox.displayName.c_str(), server), 0);
  MapiMailBox* box = nullptr;
  ASSERT_EQ(holder.GetMailBox(mailbox.displayName.c_str(), &box), 0);
  ASSERT_NE(box, nullptr);
  std::vector<const vq::lab::Folder*> tops;
  for (const auto& c : mailbox.root->children) tops.push_back(c.get());
  std::sort(tops.begin(), tops.end(),
            [](const vq::lab::Folder* a, const vq::lab::Folder* b) { return a->displayName < b->displayName; });
  // The mailbox's top folders are the children of the lab's root; the root itself gets no record.
  ASSERT_EQ(box->GetFolderCount(), static_cast<int>(tops.size()));
  for (size_t i = 0; i < tops.size(); ++i) {
    MapiMailFolder* folder = nullptr;
    ASSERT_EQ(box->GetFolderItem(static_cast<int>(i), &folder), 0);
    // Paths begin with the mailbox's name as the holder files it: lower case.
    walk->Folder(folder, *tops[i], Mapi4ExchangeImpl::LowerName(mailbox.displayName) + u"\\" + tops[i]->displayName);
  }
  holder.UnInitialize();
  holder.Release();
}

}  // namespace

TEST(MapiWalkTest, BundledMailboxGivesTheLabsFoldersMessagesAndContent) {
  // The user name is set for the whole process and is taken back with nullptr at the end, so that
  // later tests do not run under it.
  vq::mapi::SetUserNameForTest("backupadmin");
  vqtest::BundledLab lab;
  for (const char16_t* alias : {u"alice", u"carol"}) {
    const vq::lab::Mailbox* mailbox = lab.lab().FindMailbox(alias);
    ASSERT_NE(mailbox, nullptr);
    Walk walk;
    WalkMailbox(*mailbox, mailbox->database->server->name.c_str(), &walk);
    // Equal counts show that no failed ASSERT cut the walk short. The root's own messages are
    // counted here but not walked, so the lab's root must hold none directly.
    EXPECT_EQ(walk.messagesSeen, CountMessages(*mailbox->root));
    EXPECT_GT(walk.messagesSeen, 0);
    EXPECT_GT(walk.folders, 3);
  }
  vq::mapi::SetUserNameForTest(nullptr);
}

TEST(MapiWalkTest, HundredTwentyMessagesComeInBatchesOf50NewestFirst) {
  vq::mapi::SetUserNameForTest("backupadmin");
  vqtest::MapiTestLab lab;
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  ASSERT_EQ(holder.InitializeJust1MailBox(u"Box Two", u"EX2010"), 0);
  std::vector<std::string> batches;
  // The log is read before any message is asked for, so these batches come from the initialization
  // alone. Only reads of contents tables are kept, each cut down to the part from "rows=" on.
  for (const std::string& line : vq::mapi::CallsOf("IMAPITable::QueryRows"))
    if (line.find("table=contents") != std::string::npos) batches.push_back(line.substr(line.find("rows=")));
  // 50 + 50 + 20 makes 120. The short third batch does not end the reading; only the empty fourth
  // one does.
  EXPECT_EQ(batches, (std::vector<std::string>{"rows=50 got=50", "rows=50 got=50", "rows=50 got=20", "rows=50 got=0"}));
  // One sort is expected in all, made by the table itself and set to descending.
  EXPECT_EQ(vq::mapi::CallsOf("IMAPITable::SortTable"),
            std::vector<std::string>{"IMAPITable::SortTable table=contents key=0x0E060040:descending"});

  MapiMailBox* box = nullptr;
  ASSERT_EQ(holder.GetMailBox(u"Box Two", &box), 0);
  MapiMailFolder* inbox = nullptr;
  ASSERT_EQ(box->GetFolderItem(0, &inbox), 0);
  ASSERT_EQ(inbox->GetMailMessageCount(), 120);
  std::u16string previous;
  for (int i = 0; i < 120; ++i) {
    MapiMailMessage* message = nullptr;
    ASSERT_EQ(inbox->GetMailMessage(i, &message), 0);
    std::u16string when = vq::mail::FormatRecordTime(message->deliveryTime);
    if (i) {
      // Times are compared as text, so this relies on the formatted form sorting like the time
      // itself. The strict comparison also demands that no two messages show the same time.
      EXPECT_LT(when, previous) << i;
    }
    previous = when;
  }
  vq::mapi::SetUserNameForTest(nullptr);
}
