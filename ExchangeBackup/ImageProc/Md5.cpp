/*
 * Computes an MD5 digest over data that arrives in pieces of any size. Init sets the start state,
 * Update gathers bytes into 64-byte blocks and runs Transform on each full one, and Final pads the
 * message, stores the digest in m_digest and clears the rest. The bit count in m_count also gives
 * the fill of m_buffer, so the two must change together. The calls share this state without a
 * lock, and a new message needs Init again.
 */
#include "ExchangeBackup/ImageProc/Md5.h"

#include <cstring>

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// F takes the bits of y where x is 1 and those of z elsewhere; G chooses between x and y by z in
// the same way.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The arguments are expanded more than once, so they must have no side effects. Callers rotate the
// order of a, b, c and d from step to step instead of moving the values.
#define VQ_MD5_STEP(f, a, b, c, d, x, s, ac) \
  do {                                       \
    (a) += f((b), (c), (d)) + (x) + (ac);    \
    (a) = Rotl((a), (s));                    \
    (a) += (b);                              \
  } while (0)

const uint8_t kPadding[64] = {0x80};

}  // namespace

void CMd5::Init() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xEFCDAB89;
  m_state[2] = 0x98BADCFE;
  m_state[3] = 0x10325476;
  m_count[0] = m_count[1] = 0;
  std::memset(m_buffer, 0, sizeof(m_buffer));
}

vq::ErrorCode CMd5::Update(const uint8_t* bytes, uint32_t length) {
  // Bytes already waiting in m_buffer, 0 to 63. It must be read before the count is raised below.
  uint32_t index = (m_count[0] >> 3) & 0x3F;
  uint32_t low = m_count[0] + (length << 3);
  // A sum smaller than the old count has wrapped, so one is carried into the high word.
  if (low < m_count[0]) ++m_count[1];
  m_count[0] = low;
  // Adds the top three bits that the shift by 3 lost: a length of 0x20000000 adds 0 to the low
  // word and 1 here.
  m_count[1] += length >> 29;
  uint32_t room = 64 - index;
  uint32_t i = 0;
  vq::ErrorCode rc = 0;
  // With 60 bytes waiting and 100 new ones, 4 fill the buffer, 64 are transformed straight from
  // the input and 32 are kept for the next call.
  if (length >= room) {
    std::memcpy(m_buffer + index, bytes, room);
    rc = Transform(m_buffer);
    for (i = room; i + 63 < length && rc == 0; i += 64) rc = Transform(bytes + i);
    index = 0;
  }
  // The tail waits at the front of the buffer if a block was completed, otherwise behind the bytes
  // already there. A zero length copies nothing.
  if (length > i) std::memcpy(m_buffer + index, bytes + i, length - i);
  return rc;
}

vq::ErrorCode CMd5::Final() {
  uint8_t bits[8];
  // The length is saved before padding, because Update counts the padding bytes too.
  Encode(bits, m_count, 8);
  uint32_t index = (m_count[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. 3 waiting bytes take 53; 56 take 64 and
  // spill into another block. At least one byte is added, and never more than kPadding holds.
  uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, padLen);
  Update(bits, 8);
  Encode(m_digest, m_state, 16);
  // m_digest is left in place for the caller. The cleared state is not a valid start state, so
  // Update must not follow without Init.
  std::memset(m_state, 0, sizeof(m_state));
  std::memset(m_count, 0, sizeof(m_count));
  std::memset(m_buffer, 0, sizeof(m_buffer));
  return 0;
}

vq::ErrorCode CMd5::Transform(const uint8_t* block) {
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], x[16];
  Decode(x, block, 64);

  VQ_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
  VQ_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
  VQ_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
  VQ_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
  VQ_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
  VQ_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
  VQ_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
  VQ_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
  VQ_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
  VQ_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
  VQ_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
  VQ_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
  VQ_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
  VQ_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
  VQ_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
  VQ_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

  // Each round reads the 16 words in its own order: this one steps the index by 5 from 1, the next
  // by 3 from 5 and the last by 7 from 0, modulo 16.
  VQ_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
  VQ_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
  VQ_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
  VQ_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  VQ_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
  VQ_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
  VQ_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
  VQ_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  VQ_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
  VQ_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
  VQ_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
  VQ_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
  VQ_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
  VQ_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  VQ_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
  VQ_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  VQ_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
  VQ_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
  VQ_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
  VQ_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
  VQ_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
  VQ_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  VQ_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  VQ_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
  VQ_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
  VQ_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
  VQ_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
  VQ_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
  VQ_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
  VQ_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
  VQ_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  VQ_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

  VQ_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
  VQ_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
  VQ_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
  VQ_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
  VQ_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
  VQ_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  VQ_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
  VQ_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
  VQ_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  VQ_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  VQ_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
  VQ_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
  VQ_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
  VQ_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
  VQ_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  VQ_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

  // The result is added to the old state, not stored over it, which chains this block to those
  // before it.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
  std::memset(x, 0, sizeof(x));
  return 0;
}

// Writes the lowest byte first whatever the host's byte order: 0x67452301 becomes 01 23 45 67. A
// length that is not a multiple of 4 is refused before anything is written.
vq::ErrorCode CMd5::Encode(uint8_t* out, const uint32_t* in, uint32_t byteLength) {
  if (byteLength % 4 != 0) return VQ_ERROR(vq::kModuleCipher, vq::kErrBadArgument);
  for (uint32_t i = 0, j = 0; j < byteLength; ++i, j += 4) {
    out[j] = static_cast<uint8_t>(in[i]);
    out[j + 1] = static_cast<uint8_t>(in[i] >> 8);
    out[j + 2] = static_cast<uint8_t>(in[i] >> 16);
    out[j + 3] = static_cast<uint8_t>(in[i] >> 24);
  }
  return 0;
}

// The inverse of Encode. Bytes are widened to unsigned before shifting, so a high top byte does
// not run into the sign bit of an int.
vq::ErrorCode CMd5::Decode(uint32_t* out, const uint8_t* in, uint32_t byteLength) {
  if (byteLength % 4 != 0) return VQ_ERROR(vq::kModuleCipher, vq::kErrBadArgument);
  for (uint32_t i = 0, j = 0; j < byteLength; ++i, j += 4)
    out[i] = static_cast<uint32_t>(in[j]) | (static_cast<uint32_t>(in[j + 1]) << 8) |
             (static_cast<uint32_t>(in[j + 2]) << 16) | (static_cast<uint32_t>(in[j + 3]) << 24);
  return 0;
}
