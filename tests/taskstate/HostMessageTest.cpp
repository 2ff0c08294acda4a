// The "CMBK" host message: header copy, exchanged regions, id, payload and
// the host's reply word.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ExchangeBackup/HostMessage.h"
#include "ExchangeBackup/LeBytes.h"

namespace {

// A command block header whose byte i is i (low 8 bits), with "CMBK" and
// the given header length.
std::vector<uint8_t> PatternHeader(uint32_t headerLength) {
  // The buffer has 184 bytes whatever length is written into it. Apart from the magic and the
  // length field, a byte's value is its offset, so a byte found in the request tells where it came
  // from.
  std::vector<uint8_t> h(184);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i);
  std::memcpy(h.data(), "CMBK", 4);
  vq::StoreU32(h.data(), 8, headerLength);
  return h;
}

// Works both ways: the test sets result and replyWord before sending, and Record fills in the
// other fields from what it was handed.
struct Capture {
  std::vector<uint8_t> request;
  uint32_t requestSize = 0;
  uint32_t replySize = 0;
  uint32_t result = 0;
  uint32_t replyWord = 0;
  bool replyWasZero = false;
};

uint32_t Record(const void* request, uint32_t requestSize, void* reply, uint32_t replySize, void* context) {
  Capture* c = static_cast<Capture*>(context);
  // Copies the request so that the test can look at it after SendHostMessage has returned.
  c->request.assign(static_cast<const uint8_t*>(request), static_cast<const uint8_t*>(request) + requestSize);
  c->requestSize = requestSize;
  c->replySize = replySize;
  const uint8_t* r = static_cast<uint8_t*>(reply);
  c->replyWasZero = true;
  // Has to run before the reply word is stored, which would make the reply nonzero.
  for (uint32_t i = 0; i < replySize; ++i) c->replyWasZero = c->replyWasZero && r[i] == 0;
  vq::StoreU32(reply, 28, c->replyWord);
  return c->result;
}

}  // namespace

TEST(HostMessage, RequestCarriesHeaderExchangedRegionsIdAndPayload) {
  std::vector<uint8_t> header = PatternHeader(184);
  uint8_t payload[1092];
  for (size_t i = 0; i < sizeof(payload); ++i) payload[i] = static_cast<uint8_t>(0xA0 ^ i);
  Capture c;
  ASSERT_EQ(0u, SendHostMessage(&c, &Record, header.data(), 14, payload));

  // 184 bytes of header, 4 of message id and 1092 of payload make 1280.
  ASSERT_EQ(1280u, c.requestSize);
  EXPECT_EQ(1280u, c.replySize);
  EXPECT_TRUE(c.replyWasZero);
  const uint8_t* r = c.request.data();
  EXPECT_EQ(0, std::memcmp(r, "CMBK", 4));
  // Header bytes 4 to 7 pass unchanged and read as a little-endian word.
  EXPECT_EQ(0x07060504u, vq::LoadU32(r, 4));
  EXPECT_EQ(184u, vq::LoadU32(r, 8));
  // The total length becomes the message's size; the header's own bytes 12 to 15 do not get
  // through.
  EXPECT_EQ(1280u, vq::LoadU32(r, 12));
  EXPECT_EQ(3u, vq::LoadU16(r, 16));
  for (int i = 18; i < 24; ++i) EXPECT_EQ(i, r[i]) << i;
  EXPECT_EQ(0xFFFFFFFFu, vq::LoadU32(r, 24));
  for (int i = 28; i < 44; ++i) EXPECT_EQ(i, r[i]) << i;
  // Offsets 44..111 hold header bytes 112..179, offsets 112..179 bytes 44..111.
  EXPECT_EQ(0x70, r[44]);
  EXPECT_EQ(0xB3, r[111]);
  EXPECT_EQ(0x2C, r[112]);
  EXPECT_EQ(0x6F, r[179]);
  // Each region is 68 bytes long: 44 + 68 = 112 and 112 + 68 = 180. The single checks above pin
  // the ends, the loop every byte between.
  for (int k = 0; k < 68; ++k) {
    EXPECT_EQ(112 + k, r[44 + k]) << k;
    EXPECT_EQ(44 + k, r[112 + k]) << k;
  }
  // The size stands here a second time, in place of header bytes 180 to 183.
  EXPECT_EQ(1280u, vq::LoadU32(r, 180));
  EXPECT_EQ(14u, vq::LoadU32(r, 184));
  EXPECT_EQ(0, std::memcmp(r + 188, payload, 1092));
}

TEST(HostMessage, ShortHeaderLeavesUncoveredBytesZero) {
  // The memory still holds nonzero bytes from 100 to 183, so zeros in the request show that the
  // header's length field limits the copy.
  std::vector<uint8_t> header = PatternHeader(100);
  Capture c;
  ASSERT_EQ(0u, SendHostMessage(&c, &Record, header.data(), 27, nullptr));
  const uint8_t* r = c.request.data();
  EXPECT_EQ(100u, vq::LoadU32(r, 8));
  EXPECT_EQ(43, r[43]);
  // Header bytes 112..179 lie beyond the header: the region at 44 is zero.
  for (int i = 44; i < 112; ++i) EXPECT_EQ(0, r[i]) << i;
  // Header bytes 44..99 are covered, 100..111 are not.
  for (int i = 112; i < 168; ++i) EXPECT_EQ(i - 68, r[i]) << i;
  // 56 covered bytes, 44 to 99, fill offsets 112 to 167; the remaining 12 of the region stay zero.
  for (int i = 168; i < 180; ++i) EXPECT_EQ(0, r[i]) << i;
  // Size and id are written by the sender itself and so do not depend on how far the header
  // reaches.
  EXPECT_EQ(1280u, vq::LoadU32(r, 180));
  EXPECT_EQ(27u, vq::LoadU32(r, 184));
  // A null payload is allowed and sends 1092 zero bytes.
  for (int i = 188; i < 1280; ++i) ASSERT_EQ(0, r[i]) << i;
}

TEST(HostMessage, OversizedHeaderLengthStopsAtTheMessageId) {
  std::vector<uint8_t> header = PatternHeader(4000);
  // Makes the claimed 4000 bytes really exist and fills the new ones with 0xEE, so a copy that ran
  // on into the id or the payload would be seen there.
  header.resize(4000, 0xEE);
  Capture c;
  ASSERT_EQ(0u, SendHostMessage(&c, &Record, header.data(), 1, nullptr));
  EXPECT_EQ(1u, vq::LoadU32(c.request.data(), 184));
  EXPECT_EQ(0, c.request[188]);
}

TEST(HostMessage, HostAnswer) {
  std::vector<uint8_t> header = PatternHeader(184);
  struct Case {
    uint32_t result, replyWord, expected;
  } cases[] = {
      {0, 0, 0},        // accepted
      {0, 0x1A, 0x1A},  // refused through the reply word
      {41, 0, 41},      // refused by the callback's own result
      {41, 0x1A, 41},   // the callback's result wins
  };
  for (const Case& k : cases) {
    Capture c;
    c.result = k.result;
    c.replyWord = k.replyWord;
    // The two codes are not combined: 41 with reply word 0x1A gives 41.
    EXPECT_EQ(k.expected, SendHostMessage(&c, &Record, header.data(), 14, nullptr));
  }
}

TEST(HostMessage, MissingPiecesAreBadArguments) {
  std::vector<uint8_t> header = PatternHeader(184);
  Capture c;
  EXPECT_EQ(9u, vq::ErrorKind(SendHostMessage(nullptr, &Record, header.data(), 14, nullptr)));
  EXPECT_EQ(9u, vq::ErrorKind(SendHostMessage(&c, nullptr, header.data(), 14, nullptr)));
  EXPECT_EQ(9u, vq::ErrorKind(SendHostMessage(&c, &Record, nullptr, 14, nullptr)));
  // The call without a header had a working callback and context, so an empty capture shows that
  // the host was not called.
  EXPECT_TRUE(c.request.empty());
}
