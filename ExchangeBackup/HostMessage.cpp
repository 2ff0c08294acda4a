#include "ExchangeBackup/HostMessage.h"

#include <cstring>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/LeBytes.h"

void BuildHostRequest(const void* header, uint32_t messageId, const void* payload, uint8_t* out) {
  const uint8_t* src = static_cast<const uint8_t*>(header);
  std::memset(out, 0, HostMessageRecord::kSize);
  size_t covered = vq::LoadU32(header, CommandHeader::kHeaderLength);
  if (covered > HostMessageRecord::kHeaderSize) covered = HostMessageRecord::kHeaderSize;
  std::memcpy(out, src, covered);
  vq::StoreU32(out, HostMessageRecord::kTotalLength, HostMessageRecord::kSize);
  vq::StoreU16(out, HostMessageRecord::kRecordType, HostMessageRecord::kRequestType);
  vq::StoreU32(out, HostMessageRecord::kMarker, 0xFFFFFFFFu);
  for (size_t k = 0; k < HostMessageRecord::kRegionSize; ++k) {
    size_t fromA = HostMessageRecord::kRegionB + k;  // header 112.. -> request 44..
    size_t fromB = HostMessageRecord::kRegionA + k;  // header 44.. -> request 112..
    out[HostMessageRecord::kRegionA + k] = fromA < covered ? src[fromA] : 0;
    out[HostMessageRecord::kRegionB + k] = fromB < covered ? src[fromB] : 0;
  }
  vq::StoreU32(out, HostMessageRecord::kTotalLength2, HostMessageRecord::kSize);
  vq::StoreU32(out, HostMessageRecord::kMessageId, messageId);
  if (payload != nullptr) std::memcpy(out + HostMessageRecord::kPayload, payload, HostMessageRecord::kPayloadSize);
}

vq::ErrorCode SendHostMessage(void* context, VQHostCallback function, const void* header, uint32_t messageId,
                              const void* payload) {
  if (context == nullptr || function == nullptr || header == nullptr)
    return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  uint8_t request[HostMessageRecord::kSize];
  uint8_t reply[HostMessageRecord::kSize];
  BuildHostRequest(header, messageId, payload, request);
  std::memset(reply, 0, sizeof(reply));
  uint32_t result = function(request, HostMessageRecord::kSize, reply, HostMessageRecord::kSize, context);
  uint32_t word = vq::LoadU32(reply, HostMessageRecord::kReplyWord);
  if (result == 0 && word != 0) return word;
  return result;
}
