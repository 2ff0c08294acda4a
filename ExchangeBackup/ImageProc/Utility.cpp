#include "ExchangeBackup/ImageProc/Utility.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/ImageProc/HeaderChecksum.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/Md5.h"

using vq::ErrorCode;

namespace {

// The first character lands in the low byte, so 'E', 'I', 'M', 'G' gives 0x474D4945. Going through
// uint8_t keeps a negative char from spreading its sign into the upper bytes.
constexpr uint32_t Tag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr uint32_t kTags[4] = {Tag('E', 'I', 'M', 'G'), Tag('M', 'I', 'M', 'G'), Tag('P', 'I', 'M', 'G'),
                               Tag('\x60', 'I', 'M', 'G')};

}  // namespace

namespace vq {

uint32_t ImageKindTag(uint32_t imageKind) { return imageKind < 4 ? kTags[imageKind] : 0; }

}  // namespace vq

ErrorCode CalcChecksum32(const void* buffer, uint32_t length, uint32_t* out) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (CrcCcitt32(buffer, length, out) != 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  return 0;
}

ErrorCode CalcCrc64(const void* buffer, uint32_t length, uint64_t* out) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (Crc64Block(buffer, length, out) != 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  return 0;
}

ErrorCode CalcCrc64Continue(const void* buffer, uint32_t length, int restart, uint64_t* state) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (Crc64Update(buffer, length, restart, state) != 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrCodec));
  return 0;
}

bool VerifyChecksum32(const void* buffer, uint32_t length, uint32_t expected) {
  // Tested here so that bad input gives a plain false without the error raised in CalcChecksum32.
  if (buffer == nullptr || length == 0) return false;
  uint32_t value = 0;
  return CalcChecksum32(buffer, length, &value) == 0 && value == expected;
}

bool VerifyCrc64(const void* buffer, uint32_t length, uint32_t expectedLow, uint32_t expectedHigh) {
  if (buffer == nullptr || length == 0) return false;
  uint64_t value = 0;
  if (CalcCrc64(buffer, length, &value) != 0) return false;
  // For 0x1122334455667788 the low half is 0x55667788 and the high half 0x11223344.
  return static_cast<uint32_t>(value) == expectedLow && static_cast<uint32_t>(value >> 32) == expectedHigh;
}

bool CheckVolumeHeader(const uint8_t* header, uint32_t imageKind) {
  if (header == nullptr || imageKind >= 4) return false;
  // The caller must provide 128 readable bytes; its own header is not changed by the zeroing
  // below.
  uint8_t copy[128];
  std::memcpy(copy, header, sizeof(copy));
  uint32_t kept = static_cast<uint32_t>(copy[12]) | (static_cast<uint32_t>(copy[13]) << 8) |
                  (static_cast<uint32_t>(copy[14]) << 16) | (static_cast<uint32_t>(copy[15]) << 24);
  // The stored checksum is defined with bytes 12 to 15 zero, so they are saved in `kept` before
  // being cleared here.
  std::memset(copy + 12, 0, 4);
  uint32_t tag = static_cast<uint32_t>(copy[0]) | (static_cast<uint32_t>(copy[1]) << 8) |
                 (static_cast<uint32_t>(copy[2]) << 16) | (static_cast<uint32_t>(copy[3]) << 24);
  if (tag != kTags[imageKind]) return false;
  uint32_t value = 0;
  return CalcChecksum32(copy, sizeof(copy), &value) == 0 && value == kept;
}

ErrorCode CalcMd5(const void* buffer, uint32_t length, uint8_t* digest) {
  if (buffer == nullptr || length == 0 || digest == nullptr)
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  CMd5 md5;
  md5.Init();
  md5.Update(static_cast<const uint8_t*>(buffer), length);
  md5.Final();
  // `digest` must have room for 16 bytes.
  std::memcpy(digest, md5.GetDigest(), 16);
  return 0;
}
