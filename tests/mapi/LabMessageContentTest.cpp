// A lab message answers the listed properties from the lab's model and
// parses its .eml only when something needs more: the walk's record reads
// cost no parse, a body or a copy does, and the copy is the same either way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Mapi/LabMailStore.h"
#include "Platform/Mapi/LabProperties.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "tests/mapi/MapiTestLab.h"

namespace {

using vq::com::ComPtr;
using vq::mapi::LabMessage;

// The twelve properties the backup's walk reads of every message.
SizedSPropTagArray(12, kWalkTags) = {
    12,
    {PR_SUBJECT_W, PR_SENT_REPRESENTING_NAME_W, PR_DISPLAY_TO_W, PR_DISPLAY_CC_W, PR_HASATTACH, PR_MESSAGE_CLASS_W,
     PR_MSG_EDITOR_FORMAT, PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_SIZE,
     PR_SUBJECT_PREFIX_W}};

void ForEachMessage(const vq::lab::Folder& folder, const std::function<void(const vq::lab::Message&)>& visit) {
  for (const auto& message : folder.messages) visit(*message);
  for (const auto& child : folder.children) ForEachMessage(*child, visit);
}

TEST(LabMessageContent, TheWalkReadsCostNoParseAndTheCopyIsTheSame) {
  vqtest::BundledLab bundled;
  auto world = std::make_shared<vq::mapi::SessionWorld>();
  world->lab = vq::lab::CurrentLab::Get();
  ASSERT_NE(world->lab, nullptr);
  size_t messages = 0;
  for (const vq::lab::Mailbox* mailbox : world->lab->Mailboxes()) {
    if (!mailbox->root) continue;
    ForEachMessage(*mailbox->root, [&](const vq::lab::Message& message) {
      ++messages;
      ComPtr<LabMessage> walked = ComPtr<LabMessage>::Adopt(new LabMessage(world, &message));
      ULONG count = 0;
      LPSPropValue values = nullptr;
      EXPECT_TRUE(
          SUCCEEDED(walked->GetProps(reinterpret_cast<LPSPropTagArray>(&kWalkTags), MAPI_UNICODE, &count, &values)));
      EXPECT_EQ(count, 12u);
      MAPIFreeBuffer(values);
      EXPECT_FALSE(walked->ContentRead()) << message.RelativePath();
      const std::string lazy = vqtest::MsgBytes(walked.Get());
      EXPECT_TRUE(walked->ContentRead());

      // Opened for its body first: the parse happens there, the copy is the same.
      ComPtr<LabMessage> read = ComPtr<LabMessage>::Adopt(new LabMessage(world, &message));
      SizedSPropTagArray(1, body) = {1, {PR_BODY_W}};
      EXPECT_TRUE(SUCCEEDED(read->GetProps(reinterpret_cast<LPSPropTagArray>(&body), MAPI_UNICODE, &count, &values)));
      MAPIFreeBuffer(values);
      EXPECT_TRUE(read->ContentRead());
      EXPECT_FALSE(lazy.empty());
      EXPECT_TRUE(vqtest::MsgBytes(read.Get()) == lazy) << message.RelativePath();
    });
  }
  EXPECT_GT(messages, 5u);
}

// Whatever comes first (a read of a few listed properties, a change, a
// deletion, a read flag, a list of every property), a lab message answers
// the model's listed properties with the change applied.
TEST(LabMessageContent, AnswersTheModelWhateverComesFirst) {
  vqtest::BundledLab bundled;
  auto world = std::make_shared<vq::mapi::SessionWorld>();
  world->lab = vq::lab::CurrentLab::Get();
  ASSERT_NE(world->lab, nullptr);
  const char16_t comment[] = u"kept";
  SPropValue commented{};
  commented.ulPropTag = PR_COMMENT_W;
  commented.Value.lpszW = const_cast<char16_t*>(comment);
  SPropValue unread{};
  unread.ulPropTag = PR_MESSAGE_FLAGS;
  unread.Value.l = 0;
  SizedSPropTagArray(1, importance) = {1, {PR_IMPORTANCE}};
  struct First {
    const char* name;
    std::function<void(IMessage*)> act;                  // on the message opened
    std::function<void(vq::mapi::PropertyBag*)> expect;  // on the model's values
  };
  const std::vector<First> firsts = {
      {"a read of two",
       [](IMessage* m) {
         SizedSPropTagArray(2, two) = {2, {PR_SUBJECT_W, PR_ENTRYID}};
         ULONG count = 0;
         LPSPropValue values = nullptr;
         EXPECT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(&two), 0, &count, &values), S_OK);
         MAPIFreeBuffer(values);
       },
       [](vq::mapi::PropertyBag*) {}},
      {"a change", [&](IMessage* m) { EXPECT_EQ(m->SetProps(1, &commented, nullptr), S_OK); },
       [&](vq::mapi::PropertyBag* bag) { bag->Set(commented); }},
      {"flags set unread", [&](IMessage* m) { EXPECT_EQ(m->SetProps(1, &unread, nullptr), S_OK); },
       [&](vq::mapi::PropertyBag* bag) { bag->Set(unread); }},
      {"a read flag",
       [&](IMessage* m) {
         EXPECT_EQ(m->SetProps(1, &unread, nullptr), S_OK);
         EXPECT_EQ(m->SetReadFlag(0), S_OK);
       },
       [&](vq::mapi::PropertyBag* bag) {
         SPropValue read = unread;
         read.Value.l = MSGFLAG_READ;
         bag->Set(read);
       }},
      {"a read flag first", [](IMessage* m) { EXPECT_EQ(m->SetReadFlag(0), S_OK); }, [](vq::mapi::PropertyBag*) {}},
      {"a deletion",
       [&](IMessage* m) { EXPECT_EQ(m->DeleteProps(reinterpret_cast<LPSPropTagArray>(&importance), nullptr), S_OK); },
       [](vq::mapi::PropertyBag* bag) { bag->Delete(PR_IMPORTANCE); }},
      {"a list",
       [](IMessage* m) {
         LPSPropTagArray tags = nullptr;
         EXPECT_EQ(m->GetPropList(0, &tags), S_OK);
         MAPIFreeBuffer(tags);
       },
       [](vq::mapi::PropertyBag*) {}},
  };
  SizedSPropTagArray(5, extra) = {
      5, {PR_COMMENT_W, PR_IMPORTANCE, PR_MESSAGE_FLAGS, PR_SUBJECT_PREFIX_W, PR_INTERNET_MESSAGE_ID_W}};
  size_t messages = 0;
  for (const vq::lab::Mailbox* mailbox : world->lab->Mailboxes()) {
    if (!mailbox->root) continue;
    ForEachMessage(*mailbox->root, [&](const vq::lab::Message& message) {
      ++messages;
      for (const First& first : firsts) {
        vq::mapi::PropertyBag model = vq::mapi::MessageProperties(message);
        first.expect(&model);
        ComPtr<LabMessage> opened = ComPtr<LabMessage>::Adopt(new LabMessage(world, &message));
        first.act(opened.Get());
        for (LPSPropTagArray asked :
             {reinterpret_cast<LPSPropTagArray>(&kWalkTags), reinterpret_cast<LPSPropTagArray>(&extra)}) {
          ULONG want = 0, got = 0;
          LPSPropValue wanted = nullptr, answered = nullptr;
          EXPECT_TRUE(SUCCEEDED(model.GetProps(asked, &want, &wanted)));
          EXPECT_TRUE(SUCCEEDED(opened->GetProps(asked, MAPI_UNICODE, &got, &answered)));
          EXPECT_EQ(vqtest::ValuesText(got, answered), vqtest::ValuesText(want, wanted))
              << message.RelativePath() << " after " << first.name;
          MAPIFreeBuffer(wanted);
          MAPIFreeBuffer(answered);
        }
      }
    });
  }
  EXPECT_GT(messages, 5u);
}

// A read of listed properties, made straight from the model, answers what
// the message's whole bag answers: for each tag alone, under no type or
// the wrong one, repeated, among unlisted tags, and for more tags than fit
// on the stack; over the bundled lab's messages and a few made to show the
// edges (wide texts, a prefix longer than the subject, names missing from
// lists, a sender and Bcc apart, no folder, no times, a text holding a nul).
TEST(LabMessageContent, ListedReadsAnswerWhatTheWholeBagAnswers) {
  using vq::lab::Address;
  using vq::lab::CompactList;
  vqtest::BundledLab bundled;
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  ASSERT_NE(lab, nullptr);
  std::vector<const vq::lab::Message*> messages;
  for (const vq::lab::Mailbox* mailbox : lab->Mailboxes())
    if (mailbox->root) ForEachMessage(*mailbox->root, [&](const vq::lab::Message& m) { messages.push_back(&m); });
  ASSERT_GT(messages.size(), 5u);

  std::vector<vq::lab::Message> made(5);
  made[0].subject = u"RE: \u0436\u0443\u0440\u043d\u0430\u043b \u2603";
  made[0].subjectPrefixLength = 4;
  made[0].from = Address{u"", u"only@lab.local"};
  made[0].to = CompactList<Address>(std::vector<Address>{{u"", u""}, {u"", u"a@lab.local"}, {u"\u00c9mile", u"e@x"}});
  made[0].cc = CompactList<Address>(std::vector<Address>{{u"Cc One", u"c1@x"}, {u"", u""}, {u"", u"c3@x"}});
  made[0].internetMessageId = u"<id@lab.local>";
  made[0].submitTime = 0x01D9000012345678ull;
  made[0].deliveryTime = 0x01D9000087654321ull;
  made[0].importance = vq::lab::kImportanceHigh;
  made[0].hasHtmlBody = true;
  made[0].size = 0x1'2345'6789ull;
  made[1].subject = u"FW";
  made[1].subjectPrefixLength = 4;
  made[1].rare.reset(new vq::lab::MessageRarities);
  made[1].rare->sender = Address{u"Sender", u"sender@lab.local"};
  made[1].rare->bcc = CompactList<Address>(std::vector<Address>{{u"Hidden", u"h@x"}, {u"", u"h2@x"}});
  made[1].deliveryTime = 5;
  made[1].modificationTime = 9;
  made[2].subject = std::u16string(u"before\0after", 12);
  made[2].messageClass = std::u16string(u"IPM.Note.Custom");
  made[3].folder = messages.front()->folder;
  made[3].entryId = messages.front()->entryId;
  for (const vq::lab::Message& m : made) messages.push_back(&m);

  const std::vector<ULONG> listed = vq::mapi::MessageProperties(*messages.front()).Tags();
  ASSERT_GT(listed.size(), 20u);
  std::vector<std::vector<ULONG>> asks;
  for (ULONG tag : listed) {
    asks.push_back({tag});
    asks.push_back({CHANGE_PROP_TYPE(tag, PT_UNSPECIFIED)});
    asks.push_back({CHANGE_PROP_TYPE(tag, PROP_TYPE(tag) == PT_UNICODE ? PT_STRING8 : PT_UNICODE)});
  }
  for (ULONG tag : {PR_SUBJECT_PREFIX_W, PR_CLIENT_SUBMIT_TIME, PR_PARENT_ENTRYID, PR_INTERNET_MESSAGE_ID_W,
                    PR_DISPLAY_BCC_W, PR_LAST_MODIFICATION_TIME})
    asks.push_back({tag});
  asks.push_back(std::vector<ULONG>(kWalkTags.aulPropTag, kWalkTags.aulPropTag + kWalkTags.cValues));
  asks.push_back({PR_SUBJECT_W, PR_SUBJECT_W, PR_BODY_W, PR_DISPLAY_TO_W, PR_COMMENT_W, PR_DISPLAY_TO_W});
  asks.push_back({});
  std::vector<ULONG> many = listed;
  for (ULONG tag : listed) many.push_back(CHANGE_PROP_TYPE(tag, PT_UNSPECIFIED));
  asks.push_back(many);

  for (const vq::lab::Message* m : messages) {
    vq::mapi::PropertyBag whole = vq::mapi::MessageProperties(*m);
    for (const std::vector<ULONG>& ask : asks) {
      std::vector<ULONG> array(ask.size() + 1);
      array[0] = static_cast<ULONG>(ask.size());
      std::copy(ask.begin(), ask.end(), array.begin() + 1);
      const SPropTagArray& tags = *reinterpret_cast<const SPropTagArray*>(array.data());
      ULONG want = 0, got = 0;
      LPSPropValue wanted = nullptr, answered = nullptr;
      const HRESULT wantHr = whole.GetProps(&tags, &want, &wanted);
      const HRESULT gotHr = vq::mapi::GetMessageProperties(*m, tags, &got, &answered);
      EXPECT_EQ(gotHr, wantHr) << m->RelativePath() << " asking " << ask.size();
      EXPECT_EQ(vqtest::ValuesText(got, answered), vqtest::ValuesText(want, wanted))
          << m->RelativePath() << " asking " << ask.size() << " from " << std::hex << (ask.empty() ? 0 : ask[0]);
      MAPIFreeBuffer(wanted);
      MAPIFreeBuffer(answered);
    }
  }
}

}  // namespace
