// MD5 (RFC 1321). The image engine derives its AES key and the password check
// value of the volume header from it.
#pragma once

#include <cstdint>

#include "ExchangeBackup/VQError.h"

class CMd5 {
 public:
  CMd5() { Init(); }

  void Init();
  // Adds bytes; the 64-bit bit count grows by 8 x length. Returns 0.
  vq::ErrorCode Update(const uint8_t* bytes, uint32_t length);
  // Pads, appends the bit count, writes the digest, then clears state, bit
  // count and block buffer; the digest stays readable.
  vq::ErrorCode Final();
  // The 64 steps of RFC 1321 over one 64-byte block.
  vq::ErrorCode Transform(const uint8_t* block);
  const uint8_t* GetDigest() const { return m_digest; }

  // Little-endian words <-> bytes; kind 9 for a byte length that is not a
  // multiple of 4.
  static vq::ErrorCode Encode(uint8_t* out, const uint32_t* in, uint32_t byteLength);
  static vq::ErrorCode Decode(uint32_t* out, const uint8_t* in, uint32_t byteLength);

 private:
  uint32_t m_state[4];
  uint32_t m_count[2];  // bit count, low word then high word
  uint8_t m_buffer[64];
  uint8_t m_digest[16] = {};
};
