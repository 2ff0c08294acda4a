// Little-endian field access for the byte records the frame exchanges with
// the host and the sibling modules: every field at its exact offset of the
// record, byte by byte, so unaligned offsets are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ExchangeBackup/ImageProc/ByteOrder.h"

namespace vq {

// The (base, offset) form of the byte-order helpers of ByteOrder.h.
inline uint8_t LoadU8(const void* base, size_t offset) { return static_cast<const uint8_t*>(base)[offset]; }
inline uint16_t LoadU16(const void* base, size_t offset) { return LoadU16(static_cast<const uint8_t*>(base) + offset); }
inline uint32_t LoadU32(const void* base, size_t offset) { return LoadU32(static_cast<const uint8_t*>(base) + offset); }
inline uint64_t LoadU64(const void* base, size_t offset) { return LoadU64(static_cast<const uint8_t*>(base) + offset); }

inline void StoreU8(void* base, size_t offset, uint8_t v) { static_cast<uint8_t*>(base)[offset] = v; }
inline void StoreU16(void* base, size_t offset, uint16_t v) { StoreU16(static_cast<uint8_t*>(base) + offset, v); }
inline void StoreU32(void* base, size_t offset, uint32_t v) { StoreU32(static_cast<uint8_t*>(base) + offset, v); }
inline void StoreU64(void* base, size_t offset, uint64_t v) { StoreU64(static_cast<uint8_t*>(base) + offset, v); }

// Length of a UTF-16 text stored in a field of fieldChars characters; stops at
// the first 0 or at the field's end, whichever comes first.
inline size_t FieldTextLength(const void* base, size_t offset, size_t fieldChars) {
  size_t n = 0;
  while (n < fieldChars && LoadU16(base, offset + 2 * n) != 0) ++n;
  return n;
}

// A UTF-16 text field of fieldChars characters as a string: the text ends at
// its first 0 or at the field's end.
inline std::u16string LoadFieldText(const void* base, size_t offset, size_t fieldChars) {
  std::u16string text(FieldTextLength(base, offset, fieldChars), u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(LoadU16(base, offset + 2 * i));
  return text;
}

// Reads a UTF-16 text field into out (capacity characters, terminator
// included). The text ends at its 0, at the field's end or at the buffer's
// end; out is always terminated. Returns the number of characters copied.
inline size_t ReadFieldText(const void* base, size_t offset, size_t fieldChars, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  size_t n = FieldTextLength(base, offset, fieldChars);
  if (n > capacity - 1) n = capacity - 1;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(LoadU16(base, offset + 2 * i));
  out[n] = 0;
  return n;
}

// Writes text into a UTF-16 field of fieldChars characters with its
// terminator; the rest of the field is zeroed. Returns false, leaving the
// field untouched, when the text and its terminator do not fit.
inline bool WriteFieldText(void* base, size_t offset, size_t fieldChars, const char16_t* text) {
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  if (n + 1 > fieldChars) return false;
  for (size_t i = 0; i < fieldChars; ++i) StoreU16(base, offset + 2 * i, i < n ? static_cast<uint16_t>(text[i]) : 0);
  return true;
}

}  // namespace vq
