#include "Tools/labgen/LabRandom.h"

namespace {
int BitLength(uint64_t value) {
  int bits = 0;
  while (value) {
    ++bits;
    value >>= 1;
  }
  return bits;
}
}  // namespace

// Integer arithmetic only, so that no floating-point library can change the
// result: a power-of-two band is chosen uniformly, then a value in it.
uint64_t LabRandom::LogUniform(uint64_t low, uint64_t high) {
  if (low == 0) low = 1;
  if (high <= low) return low;
  const int lowBits = BitLength(low);
  const int highBits = BitLength(high);
  const int bits = static_cast<int>(Between(static_cast<uint64_t>(lowBits), static_cast<uint64_t>(highBits)));
  const uint64_t bandLow = bits <= 1 ? 1 : (uint64_t{1} << (bits - 1));
  const uint64_t bandHigh = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const uint64_t value = Between(bandLow < low ? low : bandLow, bandHigh > high ? high : bandHigh);
  return value;
}
