// CRC-64 of the image engine.
//
// Reflected CRC with the Jones polynomial (reflected constant
// 0x95AC9329AC4BC9B5), register starting at all ones, no final exclusive-or.
// It names every message (a 64-bit identity) and checks every stored block.
// Stored values are 8 bytes little-endian. Check values: "abc" gives
// 0xF10896EFC03E0514, no bytes give 0xFFFFFFFFFFFFFFFF.
//
// Because there is no final exclusive-or, the CRC of A followed by B is the
// update over B continued from the CRC of A.
//
// The byte table (one step per byte) is the reference; the primitives use
// carry-less multiplication where the processor has it and slicing-by-16
// otherwise. Every path gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQError.h"

// Primitives (module id 6 in their codes; they never log).
// The CRC-64 of `length` bytes, from all ones. Kind 9 for a null buffer or out
// pointer; any length, zero included, is accepted.
vq::ErrorCode Crc64Block(const void* buffer, uint32_t length, uint64_t* out);
// Continues `*state` over the bytes (from all ones when `restart` is non-zero)
// and writes the register back. Kind 9 for a null buffer or state pointer.
vq::ErrorCode Crc64Update(const void* buffer, uint32_t length, int restart, uint64_t* state);

namespace vq {

constexpr uint64_t kCrc64Init = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kCrc64Poly = 0x95AC9329AC4BC9B5ull;  // reflected

// The 256-entry byte table.
const uint64_t* Crc64Table();

// Each path continues `state` over the bytes and returns the register.
uint64_t Crc64Bytewise(uint64_t state, const void* data, size_t length);
uint64_t Crc64Slicing(uint64_t state, const void* data, size_t length);
// Only when Crc64HasClmul() is true.
uint64_t Crc64Clmul(uint64_t state, const void* data, size_t length);
bool Crc64HasClmul();
// The fastest path this processor has.
uint64_t Crc64Fast(uint64_t state, const void* data, size_t length);

}  // namespace vq
