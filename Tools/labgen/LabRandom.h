// The generator's random numbers: splitmix64, so that one seed gives the same
// lab on every machine and with every compiler (no library distributions).
#pragma once

#include <cstdint>

class LabRandom {
 public:
  explicit LabRandom(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A whole number in [0, bound); 0 when bound is 0.
  uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
  // A whole number in [low, high].
  uint64_t Between(uint64_t low, uint64_t high) { return high <= low ? low : low + Below(high - low + 1); }
  // True with the given chance in per mille.
  bool Chance(uint32_t perMille) { return Below(1000) < perMille; }
  // A size between low and high, log-uniform: as many small as large orders
  // of magnitude, the way mail sizes spread.
  uint64_t LogUniform(uint64_t low, uint64_t high);

 private:
  uint64_t state_;
};
