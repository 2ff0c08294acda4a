// One lab mailbox walked through the mail store and through both EWS
// adapters: the records agree field by field except where the back ends
// are meant to differ (the identity, the folder's size estimate and
// message count, the day of the week and milliseconds of the times, the
// case of the mailbox name in paths, the message order), and every
// message's .msg content is the same.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "Platform/Lab/LabText.h"
#include "Platform/Mapi/MapiSystem.h"
#include "tests/ews/EwsConfig.h"
#include "tests/ews/EwsLab.h"
#include "tests/ews/EwsWalk.h"

namespace {

using vq::mail::MailFolderRecord;
using vq::mail::MailMessageRecord;

// Reads one mailbox through two back ends and compares the results. Walk connects a MapiExchange
// for a version string and collects the folders with WalkMailbox; the test calls it for the same
// mailbox with an 8.3 and a 15.1 version, the only input that differs, and hands both lists to
// Compare. Compare pairs folders by position but messages by the key from BySubjectAndTime,
// because message order may differ.
std::vector<WalkedFolder> Walk(const char16_t* version, const vq::lab::Mailbox& mailbox) {
  MapiExchange holder;
  EXPECT_TRUE(holder.Create());
  holder.SetExchangeVersion(version, 15, 1);
  EXPECT_EQ(holder.InitializeJust1MailBox(mailbox.displayName.c_str(), mailbox.database->server->name.c_str()), 0);
  MapiMailBox* box = nullptr;
  EXPECT_EQ(holder.GetMailBox(mailbox.displayName.c_str(), &box), 0);
  // The folders are collected while the holder is still initialised; only the collected list
  // leaves this function.
  std::vector<WalkedFolder> walked = WalkMailbox(box, true);
  holder.UnInitialize();
  holder.Release();
  return walked;
}

// The path with its mailbox part in lower case.
std::u16string Folded(const std::u16string& path) {
  // Without a backslash cut is npos, so the whole text is lowered and nothing is appended. With
  // one, "Alice\Inbox" becomes "alice\Inbox", and folder names still compare with their case.
  const size_t cut = path.find(u'\\');
  return vq::lab::LowerCase(path.substr(0, cut)) + (cut == std::u16string::npos ? u"" : path.substr(cut));
}

// The arguments are not interchangeable: a comes from the mail store and b from EWS, and the last
// two checks apply to b alone.
void ExpectSameTime(const SYSTEMTIME& a, const SYSTEMTIME& b, const std::string& where) {
  EXPECT_EQ(std::make_tuple(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond),
            std::make_tuple(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond))
      << where;
  EXPECT_EQ(b.wDayOfWeek, 0) << where;
  EXPECT_EQ(b.wMilliseconds, 0) << where;
}

// Messages of one folder by what names them in both back ends.
std::map<std::u16string, const WalkedMessage*> BySubjectAndTime(const WalkedFolder& folder) {
  std::map<std::u16string, const WalkedMessage*> out;
  for (const WalkedMessage& m : folder.messages) {
    const SYSTEMTIME& t = m.record.submitTime;
    out[m.record.subject + u"|" +
        vq::lab::ToUtf16(
            std::to_string(t.wYear * 100000000LL + t.wMonth * 1000000 + t.wDay * 10000 + t.wHour * 100 + t.wMinute) +
            ":" + std::to_string(t.wSecond))] = &m;
  }
  return out;
}

void Compare(const std::vector<WalkedFolder>& store, const std::vector<WalkedFolder>& ews, const char* adapter) {
  // A failed ASSERT leaves Compare but not the calling test. Past it, one index is valid for both
  // lists.
  ASSERT_EQ(store.size(), ews.size()) << adapter;
  for (size_t i = 0; i < store.size(); ++i) {
    const MailFolderRecord& s = store[i].record;
    const MailFolderRecord& e = ews[i].record;
    const std::string where = std::string(adapter) + " " + vq::lab::ToUtf8(s.fullPath);
    EXPECT_EQ(Folded(s.fullPath), Folded(e.fullPath)) << where;
    EXPECT_EQ(s.name, e.name) << where;
    EXPECT_EQ(s.comment, e.comment) << where;
    EXPECT_EQ(s.containerClass, e.containerClass) << where;
    EXPECT_EQ(s.subFolderCount, e.subFolderCount) << where;
    EXPECT_EQ(e.estimatedSize, 0u) << where;
    EXPECT_EQ(e.messageCount, static_cast<int32_t>(ews[i].messages.size())) << where;
    EXPECT_EQ(s.messageCount, 0) << where << ": written before the messages are read";

    const auto storeMessages = BySubjectAndTime(store[i]);
    const auto ewsMessages = BySubjectAndTime(ews[i]);
    // Equal sizes, together with finding every store key on the EWS side, make the two key sets
    // equal, so no lookup in the other direction is needed.
    ASSERT_EQ(storeMessages.size(), ewsMessages.size()) << where;
    for (const auto& [key, sm] : storeMessages) {
      auto found = ewsMessages.find(key);
      ASSERT_NE(found, ewsMessages.end()) << where << " " << vq::lab::ToUtf8(key);
      const MailMessageRecord& a = sm->record;
      const MailMessageRecord& b = found->second->record;
      const std::string at = where + " " + vq::lab::ToUtf8(a.subject);
      ExpectSameTime(a.deliveryTime, b.deliveryTime, at);
      ExpectSameTime(a.submitTime, b.submitTime, at);
      EXPECT_EQ(a.attachmentCount, b.attachmentCount) << at;
      EXPECT_EQ(a.size, b.size) << at;
      EXPECT_EQ(Folded(a.path), Folded(b.path)) << at;
      EXPECT_EQ(a.from, b.from) << at;
      EXPECT_EQ(a.to, b.to) << at;
      EXPECT_EQ(a.cc, b.cc) << at;
      EXPECT_EQ(a.subject, b.subject) << at;
      EXPECT_EQ(a.messageClass, b.messageClass) << at;
      EXPECT_NE(a.identity, b.identity) << at << ": entry id against item id";
      EXPECT_EQ(sm->saved, 0) << at;
      EXPECT_EQ(found->second->saved, 0) << at;
      // Rules out a match between two empty contents in the next check.
      EXPECT_FALSE(sm->content.empty()) << at;
      // Compared inside EXPECT_TRUE so that a mismatch does not print both contents.
      EXPECT_TRUE(sm->content == found->second->content) << at << ": the same .msg file";
    }
  }
}

TEST(BackendCompare, TheSameMailboxGivesTheSameRecordsThroughEveryBackEnd) {
  vq::mapi::SetUserNameForTest("backupadmin");
  for (const char* adapter : {"managed", "com"}) {
    // The host offers one adapter per pass, so the EWS walk cannot fall back on the other.
    EwsLab lab([&](nlohmann::json& server) { server["host"]["ewsAdapters"] = {adapter}; });
    ASSERT_TRUE(lab.ok()) << lab.error();
    EwsConfig config(LabAccount());
    for (const char16_t* alias : {u"alice", u"grace"}) {
      const vq::lab::Mailbox& mailbox = *lab.lab().FindMailbox(alias);
      const std::vector<WalkedFolder> store = Walk(u"Version 8.3 (Build 83.6)", mailbox);
      const std::vector<WalkedFolder> ews = Walk(u"Version 15.1 (Build 2507.6)", mailbox);
      size_t messages = 0;
      for (const WalkedFolder& folder : store) messages += folder.messages.size();
      // An empty mailbox would let Compare pass without comparing a single message.
      EXPECT_GT(messages, 0u);
      Compare(store, ews, adapter);
    }
  }
  vq::mapi::SetUserNameForTest(nullptr);
}

}  // namespace
