#include "Utility/FastLZ/FastLZ.h"

#include <cstdint>
#include <cstring>

namespace fastlz {
namespace {

constexpr int kHashLog = 13;
constexpr uint32_t kLevel1MaxDistance = 8192;
constexpr uint32_t kNearMaxDistance = 8191;  // level 2: 8192 is the far escape
constexpr uint32_t kFarMaxDistance = 8192 + 65535;
// The longest length one extra byte can carry: 264 - 3 - 6 = 255.
constexpr size_t kLevel1MaxMatch = 264;

// Loads four bytes and masks one off, so four must be readable at p although only three count.
inline uint32_t Read24(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v & 0xFFFFFF;
}

inline uint32_t Hash(uint32_t seq) { return (seq * 2654435761u) >> (32 - kHashLog); }

// Length of the common run of p and q, p running up to `end`.
inline size_t CommonLength(const uint8_t* p, const uint8_t* q, const uint8_t* end) {
  const uint8_t* start = p;
  while (end - p >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, q, 8);
    uint64_t diff = a ^ b;
    // The first differing byte holds the lowest set bit on little endian: a lowest bit of 16 to 23
    // divides to 2 equal bytes.
    if (diff != 0) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_clzll(diff) / 8);
#else
      return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctzll(diff) / 8);
#endif
    }
    p += 8;
    q += 8;
  }
  while (p < end && *p == *q) ++p, ++q;
  return static_cast<size_t>(p - start);
}

class Writer {
 public:
  Writer(uint8_t* out, int capacity) : m_op(out), m_end(out + capacity) {}

  bool Literals(const uint8_t* p, size_t n) {
    // Runs over 32 are split: 40 bytes become control 31 with 32 bytes, then control 7 with 8.
    while (n > 0) {
      size_t c = n < 32 ? n : 32;
      if (static_cast<size_t>(m_end - m_op) < c + 1) return false;
      *m_op++ = static_cast<uint8_t>(c - 1);
      std::memcpy(m_op, p, c);
      m_op += c;
      p += c;
      n -= c;
    }
    return true;
  }

  // Needs length >= 3 and a distance from 1 up to the level's reach, since both are stored with an
  // offset taken off. The room for the whole instruction is counted first, so a refused match
  // writes nothing.
  template <int Level>
  bool Match(size_t length, uint32_t distance) {
    size_t len = length - 3;
    uint8_t head = static_cast<uint8_t>(len < 6 ? (len + 1) << 5 : 7 << 5);
    bool far = Level == 2 && distance > kNearMaxDistance;
    uint32_t d = far ? 8191 : distance - 1;  // far: hi 31 with lo 255
    size_t need = 2 + (far ? 2 : 0) + (len >= 6 ? (Level == 1 ? 1 : (len - 6) / 255 + 1) : 0);
    if (static_cast<size_t>(m_end - m_op) < need) return false;
    *m_op++ = static_cast<uint8_t>(head | (d >> 8));
    if (len >= 6) {
      size_t rest = len - 6;
      if (Level == 2) {
        // The decoder reads on after each 255, so a last byte below 255 must follow: length 300
        // leaves rest 291, sent as 255 and 36, and a rest of 255 is sent as 255 and 0.
        for (; rest >= 255; rest -= 255) *m_op++ = 255;
      }
      *m_op++ = static_cast<uint8_t>(rest);
    }
    *m_op++ = static_cast<uint8_t>(d & 0xFF);
    if (far) {
      // Distance 10000 leaves 1808, sent as 7 and 16.
      uint32_t f = distance - 8192;
      *m_op++ = static_cast<uint8_t>(f >> 8);
      *m_op++ = static_cast<uint8_t>(f & 0xFF);
    }
    return true;
  }

  uint8_t* Position() const { return m_op; }

 private:
  uint8_t* m_op;
  uint8_t* m_end;
};

template <int Level>
int CompressImpl(const uint8_t* in, int length, uint8_t* out, int capacity) {
  Writer w(out, capacity);
  const uint8_t* end = in + length;
  if (length < 4) {
    if (!w.Literals(in, static_cast<size_t>(length))) return 0;
  } else {
    uint32_t table[1u << kHashLog] = {};
    const uint32_t maxDistance = Level == 1 ? kLevel1MaxDistance : kFarMaxDistance;
    const uint8_t* limit = end - 4;  // four bytes readable at every probe
    // Matches stop one byte short of the end, so a block always ends with a
    // literal run, as every encoder of the format writes it (some decoders
    // want input left over after a far match).
    const uint8_t* matchEnd = end - 1;
    const uint8_t* anchor = in;
    const uint8_t* ip = in + 1;  // the block begins with a literal run
    uint32_t misses = 0;
    while (ip < limit) {
      uint32_t seq = Read24(ip);
      uint32_t h = Hash(seq);
      const uint8_t* ref = in + table[h];
      table[h] = static_cast<uint32_t>(ip - in);
      uint32_t distance = static_cast<uint32_t>(ip - ref);
      if (distance == 0 || distance > maxDistance || Read24(ref) != seq) {
        ip += 1 + (misses++ >> 5);  // strides lengthen over data that does not repeat
        continue;
      }
      size_t len = 3 + CommonLength(ip + 3, ref + 3, matchEnd);
      if (Level == 1 && len > kLevel1MaxMatch) len = kLevel1MaxMatch;
      if (Level == 2 && distance > kNearMaxDistance && len < 5) {  // a far match must pay for its 4 bytes
        ++ip;
        continue;
      }
      if (!w.Literals(anchor, static_cast<size_t>(ip - anchor))) return 0;
      if (!w.template Match<Level>(len, distance)) return 0;
      ip += len;
      anchor = ip;
      misses = 0;
      if (ip < limit) {
        table[Hash(Read24(ip - 1))] = static_cast<uint32_t>(ip - 1 - in);
        table[Hash(Read24(ip - 2))] = static_cast<uint32_t>(ip - 2 - in);
      }
    }
    if (!w.Literals(anchor, static_cast<size_t>(end - anchor))) return 0;
  }
  if (Level == 2) out[0] = static_cast<uint8_t>(out[0] | (1 << 5));
  return static_cast<int>(w.Position() - out);
}

}  // namespace

// Literals cost one control byte per 32 bytes: 100 bytes take 104, and the bound gives 119.
int CompressBound(int length) { return length < 0 ? 0 : length + length / 32 + 16; }

int CompressLevel(int level, const void* input, int length, void* output, int capacity) {
  if (input == nullptr || output == nullptr || length <= 0 || capacity <= 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  if (level == 1) return CompressImpl<1>(in, length, out, capacity);
  if (level == 2) return CompressImpl<2>(in, length, out, capacity);
  return 0;
}

int Compress(const void* input, int length, void* output, int capacity) {
  return CompressLevel(length < 65536 ? 1 : 2, input, length, output, capacity);
}

int Decompress(const void* input, int length, void* output, int maxout) {
  if (input == nullptr || output == nullptr || length <= 0 || maxout <= 0) return 0;
  const uint8_t* ip = static_cast<const uint8_t*>(input);
  const uint8_t* const ipEnd = ip + length;
  uint8_t* const out = static_cast<uint8_t*>(output);
  uint8_t* op = out;
  uint8_t* const opEnd = out + maxout;
  const int level = (ip[0] >> 5) + 1;
  if (level != 1 && level != 2) return 0;
  // Masking off the level bits makes the first instruction a literal run, so some output exists
  // before a match can refer to it.
  uint32_t ctrl = *ip++ & 31;
  for (;;) {
    if (ctrl < 32) {
      size_t run = ctrl + 1;
      // A run is at most 32 bytes, so this test covers its length too; surplus bytes land past op
      // and are not counted.
      if (ipEnd - ip >= 32 && opEnd - op >= 32) {
        std::memcpy(op, ip, 32);  // a whole run's room on both sides: one fixed copy
      } else {
        if (static_cast<size_t>(ipEnd - ip) < run || static_cast<size_t>(opEnd - op) < run) return 0;
        std::memcpy(op, ip, run);
      }
      ip += run;
      op += run;
    } else {
      size_t len = (ctrl >> 5) - 1;
      uint32_t hi = ctrl & 31;
      if (len == 6) {
        if (level == 1) {
          if (ip == ipEnd) return 0;
          len += *ip++;
        } else {
          uint8_t code;
          do {
            if (ip == ipEnd) return 0;
            code = *ip++;
            len += code;
          } while (code == 255);
        }
      }
      if (ip == ipEnd) return 0;
      uint32_t lo = *ip++;
      size_t distance = hi * 256 + lo + 1;
      if (level == 2 && lo == 255 && hi == 31) {
        if (ipEnd - ip < 2) return 0;
        distance = ((static_cast<size_t>(ip[0]) << 8) | ip[1]) + 8192;
        ip += 2;
      }
      len += 3;
      // Checked before any copy, so ref cannot point before out and the match cannot run past
      // opEnd.
      if (distance > static_cast<size_t>(op - out) || len > static_cast<size_t>(opEnd - op)) return 0;
      const uint8_t* ref = op - distance;
      // The 8 spare bytes take the overshoot of the last piece: len 9 writes 16 bytes. A distance
      // below 8 would read bytes this copy has yet to write.
      if (distance >= 8 && static_cast<size_t>(opEnd - op) >= len + 8) {
        // Eight bytes at a time: each piece reads only bytes already written,
        // and the few bytes past the match are overwritten later or lie
        // inside the output's room.
        for (size_t i = 0; i < len; i += 8) std::memcpy(op + i, ref + i, 8);
        op += len;
      } else if (distance == 1) {
        std::memset(op, *ref, len);
        op += len;
      } else {
        // Byte order matters when the ranges overlap: after "ab", distance 2 and len 5 append
        // "ababa".
        for (size_t i = 0; i < len; ++i) *op++ = *ref++;
      }
    }
    // Input may end only here, between two instructions; running out inside one returns 0.
    if (ip == ipEnd) break;
    ctrl = *ip++;
  }
  return static_cast<int>(op - out);
}

}  // namespace fastlz
