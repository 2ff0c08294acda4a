#include "ExchangeBackup/ImageProc/Crc64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VQ_CRC64_X86 1
#endif

namespace vq {
namespace {

// Table k holds the register after k + 1 zero bytes follow byte i; table 0 is
// the plain byte table (entry 1 = 0x7AD870C830358979, entry 128 = the constant).
constexpr std::array<std::array<uint64_t, 256>, 16> MakeTables() {
  std::array<std::array<uint64_t, 256>, 16> t{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ kCrc64Poly : (r >> 1);
    t[0][i] = r;
  }
  for (size_t k = 1; k < 16; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr auto kTables = MakeTables();
static_assert(kTables[0][1] == 0x7AD870C830358979ull, "CRC-64 table entry 1");
static_assert(kTables[0][128] == kCrc64Poly, "CRC-64 table entry 128");

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

#ifdef VQ_CRC64_X86
// Carry-less folding. A 16-byte chunk loaded little-endian holds, in its low
// half, the coefficients of x^127..x^64 (reflected) and in its high half those
// of x^63..x^0. Folding a chunk forward by D bits multiplies its halves by
// x^(D+64) and x^D modulo P; a reflected carry-less product carries an extra
// factor x, so the constants are x^(D+63) and x^(D-1) modulo P, reflected.
constexpr uint64_t kPolyNormal = 0xAD93D23594C935A9ull;  // P without x^64

constexpr uint64_t XPowModP(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    bool top = (r >> 63) != 0;
    r <<= 1;
    if (top) r ^= kPolyNormal;
  }
  return r;
}

constexpr uint64_t Reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i)
    if (v & (uint64_t{1} << i)) r |= uint64_t{1} << (63 - i);
  return r;
}

static_assert(Reflect64(kPolyNormal) == kCrc64Poly, "polynomial forms agree");

constexpr uint64_t kFold512Lo = Reflect64(XPowModP(512 + 63));
constexpr uint64_t kFold512Hi = Reflect64(XPowModP(512 - 1));
constexpr uint64_t kFold128Lo = Reflect64(XPowModP(128 + 63));
constexpr uint64_t kFold128Hi = Reflect64(XPowModP(128 - 1));

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint64_t ClmulBody(uint64_t state, const uint8_t* p, size_t length,
                                                          size_t* used) {
  // Needs at least 64 bytes; folds whole 16-byte chunks and leaves the rest.
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  // The register enters as an exclusive-or over the first eight bytes.
  x0 = _mm_xor_si128(x0, _mm_set_epi64x(0, static_cast<long long>(state)));
  size_t pos = 64;
  while (length - pos >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
    x1 = _mm_xor_si128(Fold(x1, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos + 16)));
    x2 = _mm_xor_si128(Fold(x2, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos + 32)));
    x3 = _mm_xor_si128(Fold(x3, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos + 48)));
    pos += 64;
  }
  x1 = _mm_xor_si128(Fold(x0, k128), x1);
  x2 = _mm_xor_si128(Fold(x1, k128), x2);
  x3 = _mm_xor_si128(Fold(x2, k128), x3);
  while (length - pos >= 16) {
    x3 = _mm_xor_si128(Fold(x3, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
    pos += 16;
  }
  // The folded chunk stands for the whole prefix with a zero register: its
  // 16 bytes through the table give the CRC of the prefix.
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
  *used = pos;
  return Crc64Slicing(0, last, 16);
}
#endif

}  // namespace

const uint64_t* Crc64Table() { return kTables[0].data(); }

uint64_t Crc64Bytewise(uint64_t state, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) state = (state >> 8) ^ kTables[0][(state ^ p[i]) & 0xFF];
  return state;
}

uint64_t Crc64Slicing(uint64_t state, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const auto& t = kTables;
  while (length >= 16) {
    uint64_t a = Load64(p) ^ state;
    uint64_t b = Load64(p + 8);
    state = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF] ^
            t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^ t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56] ^
            t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^ t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF] ^
            t[3][(b >> 32) & 0xFF] ^ t[2][(b >> 40) & 0xFF] ^ t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56];
    p += 16;
    length -= 16;
  }
  while (length--) state = (state >> 8) ^ t[0][(state ^ *p++) & 0xFF];
  return state;
}

bool Crc64HasClmul() {
#ifdef VQ_CRC64_X86
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
#else
  return false;
#endif
}

uint64_t Crc64Clmul(uint64_t state, const void* data, size_t length) {
#ifdef VQ_CRC64_X86
  if (length < 64) return Crc64Slicing(state, data, length);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t used = 0;
  uint64_t crc = ClmulBody(state, p, length, &used);
  return Crc64Slicing(crc, p + used, length - used);
#else
  return Crc64Slicing(state, data, length);
#endif
}

uint64_t Crc64Fast(uint64_t state, const void* data, size_t length) {
  return Crc64HasClmul() ? Crc64Clmul(state, data, length) : Crc64Slicing(state, data, length);
}

}  // namespace vq

vq::ErrorCode Crc64Block(const void* buffer, uint32_t length, uint64_t* out) {
  if (buffer == nullptr || out == nullptr) return VQ_ERROR(vq::kModuleCipher, vq::kErrBadArgument);
  *out = vq::Crc64Fast(vq::kCrc64Init, buffer, length);
  return 0;
}

vq::ErrorCode Crc64Update(const void* buffer, uint32_t length, int restart, uint64_t* state) {
  if (buffer == nullptr || state == nullptr) return VQ_ERROR(vq::kModuleCipher, vq::kErrBadArgument);
  *state = vq::Crc64Fast(restart ? vq::kCrc64Init : *state, buffer, length);
  return 0;
}
