// A lab message answers the listed properties from the lab's model and
// parses its .eml only when something needs more: the walk's record reads
// cost no parse, a body or a copy does, and the copy is the same either way.
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Lab/CurrentLab.h"
#include "Platform/Mapi/LabMailStore.h"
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

}  // namespace
