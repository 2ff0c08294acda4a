// The host message record and the routine that sends it through the host's
// callback.
//
// Host message record, 1280 bytes, little-endian; a request is built from
// the first 184 bytes of the host's command block (or a header of the same
// layout):
//   0    4     magic "CMBK" (copied)
//   4    4     copied
//   8    4     header length, copied; the number of header bytes copied
//   12   4     total record length: 1280
//   16   2     record type: 3
//   18   6     copied
//   24   4     0xFFFFFFFF
//   28   16    copied
//   44   68    the header's bytes 112..179
//   112  68    the header's bytes 44..111
//   180  4     1280
//   184  4     message id
//   188  1092  payload
// Header bytes at or beyond the header length (capped at 184) are not
// covered and read as 0, also where they land in the exchanged regions.
// The reply is a record of the same size, zero before the call; only its
// 32-bit word at offset 28 is read.
//
// Message ids the frame sends: 14 a step text, 27 the image folder; the
// image layer's messages (1, 15, 25, others) pass through the dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQCallbacks.h"
#include "ExchangeBackup/VQError.h"

struct HostMessageRecord {
  enum : size_t {
    kSize = 1280,
    kHeaderSize = 184,
    kTotalLength = 12,
    kRecordType = 16,
    kMarker = 24,
    kReplyWord = 28,
    kRegionA = 44,   // receives header bytes 112..179
    kRegionB = 112,  // receives header bytes 44..111
    kRegionSize = 68,
    kTotalLength2 = 180,
    kMessageId = 184,
    kPayload = 188,
    kPayloadSize = 1092,
  };
  static constexpr uint16_t kRequestType = 3;
};

// Message ids.
enum : uint32_t {
  kHostMsgImageRelay = 1,
  kHostMsgStepText = 14,
  kHostMsgImageQuery = 15,
  kHostMsgImageQuestion = 25,
  kHostMsgImageFolder = 27,
};

// Fills out (1280 bytes) with the request for message id; header is the
// command block (its first 184 bytes at most are read, as far as its
// header-length field says); payload, when given, is 1092 bytes.
void BuildHostRequest(const void* header, uint32_t messageId, const void* payload, uint8_t* out);

// Sends one message and returns the host's answer: the callback's result,
// or, when that is 0, the reply's word at offset 28 when it is non-zero.
// Kind 9 when the context, the function or the header is null.
vq::ErrorCode SendHostMessage(void* context, VQHostCallback function, const void* header, uint32_t messageId,
                              const void* payload);
