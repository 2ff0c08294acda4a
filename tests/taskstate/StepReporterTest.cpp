// Step texts and the image folder as host messages, and the step count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/LeBytes.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"

namespace {

// Keeps a copy of each request in the order of arrival, and the value that the callback returns to
// the reporter.
struct Host {
  std::vector<std::vector<uint8_t>> requests;
  uint32_t answer = 0;
};

// The request is copied, so a test can compare earlier messages even if the reporter uses its
// buffer again. The reply buffer is left untouched.
uint32_t Receive(const void* request, uint32_t size, void*, uint32_t, void* context) {
  Host* host = static_cast<Host*>(context);
  host->requests.emplace_back(static_cast<const uint8_t*>(request), static_cast<const uint8_t*>(request) + size);
  return host->answer;
}

// Reads 16-bit units up to a zero unit. It does not look at the size of the request, so the text
// must be terminated inside it.
std::u16string TextAt(const std::vector<uint8_t>& r, size_t offset) {
  std::u16string s;
  for (char16_t c; (c = static_cast<char16_t>(vq::LoadU16(r.data(), offset))) != 0; offset += 2) s.push_back(c);
  return s;
}

}  // namespace

TEST(StepReporter, StepTextPayload) {
  CCommandBlockBuilder block;
  block.SetCheckImage(true);
  Host host;
  CBackupStepReporter reporter;
  ASSERT_EQ(0u, reporter.Init(&Receive, &host, block.Data(), false));
  EXPECT_EQ(3u, reporter.CountSteps());
  // The count has to be set before the step is sent, since the message carries it at offset 188.
  ASSERT_EQ(1, reporter.SetStepCount());
  ASSERT_EQ(0u, reporter.SendStep(u"Connecting...", 2));
  ASSERT_EQ(1u, host.requests.size());
  // This refers to an element of the host's vector, which a further request may move, so it is not
  // used after the next send.
  const std::vector<uint8_t>& r = host.requests[0];
  EXPECT_EQ(14u, vq::LoadU32(r.data(), 184));
  EXPECT_EQ(3u, vq::LoadU32(r.data(), 188));  // payload: step count
  EXPECT_EQ(2u, vq::LoadU32(r.data(), 192));  // level
  EXPECT_EQ(0u, vq::LoadU32(r.data(), 196));
  EXPECT_EQ(u"Connecting...", TextAt(r, 200));
  // A shorter text leaves nothing of the longer one behind.
  ASSERT_EQ(0u, reporter.SendStep(u"Go", 2));
  EXPECT_EQ(u"Go", TextAt(host.requests[1], 200));
  // The two letters take 4 bytes from offset 200, so everything from 204 to the end of the 1280
  // bytes must be zero.
  for (size_t i = 200 + 4; i < 1280; ++i) ASSERT_EQ(0, host.requests[1][i]) << i;
}

TEST(StepReporter, StepTextLengthLimit) {
  CCommandBlockBuilder block;
  Host host;
  CBackupStepReporter reporter;
  ASSERT_EQ(0u, reporter.Init(&Receive, &host, block.Data(), false));
  // 271 characters and the terminator make 272 units, the longest text that is accepted. One more
  // is refused, not cut.
  EXPECT_EQ(0u, reporter.SendStep(std::u16string(271, u'a').c_str(), 2));
  EXPECT_EQ(0x245u, vq::ErrorKind(reporter.SendStep(std::u16string(272, u'a').c_str(), 2)));
  EXPECT_EQ(0x245u, vq::ErrorKind(reporter.SendStep(nullptr, 2)));
  // The refused texts must fail before the callback is called, so the host has seen only the first
  // one.
  EXPECT_EQ(1u, host.requests.size());
  EXPECT_EQ(std::u16string(271, u'a'), TextAt(host.requests[0], 200));
}

TEST(StepReporter, FolderMessage) {
  CCommandBlockBuilder block;
  Host host;
  CBackupStepReporter reporter;
  ASSERT_EQ(0u, reporter.Init(&Receive, &host, block.Data(), false));
  ASSERT_EQ(0u, reporter.SendFolder(u"/srv/images"));
  const std::vector<uint8_t>& r = host.requests[0];
  EXPECT_EQ(27u, vq::LoadU32(r.data(), 184));
  // This message has no step count or level: both words stay zero and the text starts at 196, 4
  // bytes earlier than a step text.
  for (size_t i = 188; i < 196; ++i) EXPECT_EQ(0, r[i]);
  EXPECT_EQ(u"/srv/images", TextAt(r, 196));
  // The limit is 259 characters, 260 with the terminator. An empty folder is refused with the same
  // kind as one that is too long.
  EXPECT_EQ(0u, reporter.SendFolder(std::u16string(259, u'f').c_str()));
  EXPECT_EQ(9u, vq::ErrorKind(reporter.SendFolder(std::u16string(260, u'f').c_str())));
  EXPECT_EQ(9u, vq::ErrorKind(reporter.SendFolder(u"")));
  EXPECT_EQ(2u, host.requests.size());
}

TEST(StepReporter, HeaderAndAnswers) {
  Host host;
  CBackupStepReporter unset;
  // Sending before Init is an error of its own kind, different from the one for a null callback.
  EXPECT_EQ(5u, vq::ErrorKind(unset.SendStep(u"x", 2)));
  EXPECT_EQ(0x245u, vq::ErrorKind(unset.Init(nullptr, &host, nullptr, false)));

  // Without a block the reporter uses a zero header of its own.
  CBackupStepReporter own;
  ASSERT_EQ(0u, own.Init(&Receive, &host, nullptr, false));
  EXPECT_EQ(0u, own.CountSteps());
  // Without a command block there are no steps to count and the call reports 0. The message sent
  // below then carries a step count of 2.
  EXPECT_EQ(0, own.SetStepCount());
  host.answer = 41;
  // The host's answer comes back unchanged, although the request itself was delivered.
  EXPECT_EQ(41u, own.SendStep(u"refused", 2));
  const std::vector<uint8_t>& r = host.requests.back();
  EXPECT_EQ(184u, vq::LoadU32(r.data(), 8));
  EXPECT_EQ(2u, vq::LoadU32(r.data(), 188));

  // A copy destination counts one more step.
  CCommandBlockBuilder block;
  block.SetCopyDestination(u"\\\\share\\copy");
  CBackupStepReporter reporter;
  ASSERT_EQ(0u, reporter.Init(&Receive, &host, block.Data(), false));
  EXPECT_EQ(3u, reporter.CountSteps());
  // The block is changed after Init and the count rises from 3 to 4, so the reporter reads the
  // caller's block on each count. The block must therefore outlive the reporter.
  block.SetCheckImage(true);
  EXPECT_EQ(4u, reporter.CountSteps());
}
