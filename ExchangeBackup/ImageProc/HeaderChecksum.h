// The header checksum of the image engine.
//
// The CRC-16/CCITT table (polynomial 0x1021, most significant bit first) run
// in a 32-bit accumulator that starts at 0 and is never masked:
//   acc = (acc << 8) ^ table[((acc >> 8) & 0xFF) ^ byte]      (32-bit)
// The low 16 bits equal CRC-16/XMODEM of the same bytes; the upper 16 bits keep
// the high bytes of the two previous 16-bit states. All 32 bits are stored
// (4 bytes little-endian) and compared. "abc" gives 0x7C749DD6, no bytes 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQError.h"

// Primitive (module id 6; never logs). Kind 9 for a null buffer or out
// pointer; any length, zero included, is accepted.
vq::ErrorCode CrcCcitt32(const void* buffer, uint32_t length, uint32_t* out);

namespace vq {

// The 256-entry table; entries are 16-bit values held in 32 bits.
const uint32_t* CcittTable();
// The accumulator over the bytes, starting from `acc`.
uint32_t CcittAccumulate(uint32_t acc, const void* data, size_t length);

}  // namespace vq
