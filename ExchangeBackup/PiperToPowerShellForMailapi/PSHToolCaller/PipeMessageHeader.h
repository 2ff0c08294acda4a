// The message of the tool pipe, both directions, little-endian:
//
//   0    header length: 148
//   4    request number: this client numbers its requests from 1 and the tool
//        returns the number of the request in its reply (0: a reply that
//        names no request)
//   8    message kind: 3 command request, 1 stop request, 5 to 15 a reply
//   12   5 in a command request; the command-source word in a stop request
//   16   128 bytes zero
//   144  payload length in bytes
//   148  the payload: request text (8-bit, no terminator), the 32-bit value of
//        a stop request, or the reply
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ExchangeBackup/LeBytes.h"

namespace pipe_message {

constexpr uint32_t kHeaderLength = 148;
constexpr size_t kHeaderLengthOffset = 0;
constexpr size_t kRequestNumberOffset = 4;
constexpr size_t kKindOffset = 8;
constexpr size_t kWord3Offset = 12;
constexpr size_t kPayloadLengthOffset = 144;

constexpr uint32_t kKindStop = 1;
constexpr uint32_t kKindCommand = 3;
constexpr uint32_t kFirstReplyKind = 5;
constexpr uint32_t kLastReplyKind = 15;
constexpr uint32_t kCommandWord3 = 5;

// A message of the given kind, word 3 and request number with its payload
// after the header.
inline std::vector<uint8_t> Build(uint32_t kind, uint32_t word3, const void* payload, uint32_t payloadLength,
                                  uint32_t requestNumber = 0) {
  std::vector<uint8_t> message(kHeaderLength + static_cast<size_t>(payloadLength), 0);
  vq::StoreU32(message.data(), kHeaderLengthOffset, kHeaderLength);
  vq::StoreU32(message.data(), kRequestNumberOffset, requestNumber);
  vq::StoreU32(message.data(), kKindOffset, kind);
  vq::StoreU32(message.data(), kWord3Offset, word3);
  vq::StoreU32(message.data(), kPayloadLengthOffset, payloadLength);
  if (payloadLength > 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(payload);
    std::copy(bytes, bytes + payloadLength, message.begin() + kHeaderLength);
  }
  return message;
}

// Whether a received message of `received` bytes is a well-formed reply: a
// reply kind, a header of exactly 148 bytes, and a payload that lies within
// what arrived.
inline bool IsWellFormedReply(const uint8_t* message, size_t received) {
  if (received < kHeaderLength) return false;
  uint32_t kind = vq::LoadU32(message, kKindOffset);
  if (kind < kFirstReplyKind || kind > kLastReplyKind) return false;
  if (vq::LoadU32(message, kHeaderLengthOffset) != kHeaderLength) return false;
  uint64_t claimed = static_cast<uint64_t>(kHeaderLength) + vq::LoadU32(message, kPayloadLengthOffset);
  return claimed <= received;
}

}  // namespace pipe_message
