// Little-endian field access at explicit offsets of a byte record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq {

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// UTF-16 text of a fixed field: `count` code units, little-endian.
inline void LoadWide(const uint8_t* p, char16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(LoadU16(p + 2 * i));
}
inline void StoreWide(uint8_t* p, const char16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) StoreU16(p + 2 * i, static_cast<uint16_t>(text[i]));
}

// Length of a wide text up to its terminator, at most `capacity`.
inline size_t WideLength(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

}  // namespace vq
