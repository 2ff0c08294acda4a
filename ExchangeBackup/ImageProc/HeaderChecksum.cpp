/*
 * Runs a CRC table, built at compile time, over a byte run; CrcCcitt32 is one CcittAccumulate call
 * from 0, and passing a result back in as acc continues the sum over the next bytes.
 */
#include "ExchangeBackup/ImageProc/HeaderChecksum.h"

#include <array>

namespace vq {
namespace {

constexpr std::array<uint32_t, 256> MakeCcittTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 8;
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
    // Bits shifted past the low 16 stay in r without affecting the test, so they are cut off here.
    t[i] = r & 0xFFFF;
  }
  return t;
}

constexpr auto kCcitt = MakeCcittTable();
static_assert(kCcitt[1] == 0x1021, "CCITT table entry 1");

}  // namespace

const uint32_t* CcittTable() { return kCcitt.data(); }

uint32_t CcittAccumulate(uint32_t acc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) acc = (acc << 8) ^ kCcitt[((acc >> 8) & 0xFF) ^ p[i]];
  return acc;
}

}  // namespace vq

vq::ErrorCode CrcCcitt32(const void* buffer, uint32_t length, uint32_t* out) {
  if (buffer == nullptr || out == nullptr) return VQ_ERROR(vq::kModuleCipher, vq::kErrBadArgument);
  *out = vq::CcittAccumulate(0, buffer, length);
  return 0;
}
