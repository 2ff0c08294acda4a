// Decimal digits written straight into wide text, for the names and record
// texts made per message, where a general formatter costs more than the
// text itself.
#pragma once

#include <cstdint>

namespace vq {

// The decimal digits of value with leading zeros up to width (as "%0*llu"
// writes them) at out; returns the end of what was written. Room for 20
// digits or width, whichever is more, is the caller's.
inline char16_t* WriteDecimal(char16_t* out, uint64_t value, int width = 1) {
  char16_t digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *out++ = u'0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// "%d" of value.
inline char16_t* WriteSignedDecimal(char16_t* out, int64_t value) {
  if (value >= 0) return WriteDecimal(out, static_cast<uint64_t>(value));
  *out++ = u'-';
  return WriteDecimal(out, 0 - static_cast<uint64_t>(value));
}

}  // namespace vq
