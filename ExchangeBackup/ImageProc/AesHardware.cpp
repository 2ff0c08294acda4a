/*
 * Runs AES in ECB and CBC mode on whole 16-byte blocks. An entry point first turns the caller's
 * word schedule into at most 15 round keys on its stack, then sends the blocks through the rounds,
 * eight at a time where they do not depend on each other and singly for the rest. Nothing is kept
 * between calls except the cached processor check, so concurrent calls on separate buffers do not
 * disturb each other. On processors other than x86 the same functions exist, but Available answers
 * false and the others do nothing.
 */
#include "ExchangeBackup/ImageProc/AesHardware.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Enables the instructions for one function at a time, so the rest of the program can be built for
// older processors. A helper that uses AES or SSSE3 intrinsics needs this attribute too, or the
// compiler rejects them.
#define VQ_AES_TARGET __attribute__((target("aes,sse2,ssse3")))

namespace vq {
namespace aeshw {
namespace {

// Round key r is the words 4r..4r+3, each stored big-endian.
VQ_AES_TARGET inline void LoadKeys(const uint32_t* words, uint32_t rounds, __m128i* keys) {
  // The shuffle reverses the bytes within each word, because x86 holds the words little-endian
  // while AES takes key bytes in big-endian order. The word 0x00010203 lies in memory as 03 02 01
  // 00 and comes out as 00 01 02 03.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  // The bound is inclusive: 10 rounds use 11 keys, or 44 words, and 14 rounds fill the callers'
  // arrays of 15. A larger round count would write past them.
  for (uint32_t r = 0; r <= rounds; ++r)
    keys[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * r)), swap);
}

VQ_AES_TARGET inline __m128i Enc(__m128i s, const __m128i* k, uint32_t rounds) {
  s = _mm_xor_si128(s, k[0]);
  for (uint32_t r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, k[r]);
  return _mm_aesenclast_si128(s, k[rounds]);
}

// k must be the decryption schedule: encryption keys in reverse order, with InvMixColumns applied
// to all but the first and last, as aesdec expects. Passing the encryption schedule gives wrong
// plaintext without an error.
VQ_AES_TARGET inline __m128i Dec(__m128i s, const __m128i* k, uint32_t rounds) {
  s = _mm_xor_si128(s, k[0]);
  for (uint32_t r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, k[r]);
  return _mm_aesdeclast_si128(s, k[rounds]);
}

// Eight blocks through the rounds side by side, so the instruction latency
// of one block hides behind the others.
VQ_AES_TARGET inline void Dec8(__m128i* b, const __m128i* k, uint32_t rounds) {
  for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(b[i], k[0]);
  for (uint32_t r = 1; r < rounds; ++r)
    for (int i = 0; i < 8; ++i) b[i] = _mm_aesdec_si128(b[i], k[r]);
  for (int i = 0; i < 8; ++i) b[i] = _mm_aesdeclast_si128(b[i], k[rounds]);
}

VQ_AES_TARGET inline void Enc8(__m128i* b, const __m128i* k, uint32_t rounds) {
  for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(b[i], k[0]);
  for (uint32_t r = 1; r < rounds; ++r)
    for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], k[r]);
  for (int i = 0; i < 8; ++i) b[i] = _mm_aesenclast_si128(b[i], k[rounds]);
}

// Unaligned access, so the callers' buffers need no 16-byte alignment.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

bool Available() {
  // SSSE3 is tested as well because LoadKeys needs its byte shuffle. The answer is worked out on
  // the first call and then reused.
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
  return has;
}

VQ_AES_TARGET void EncryptEcb(const uint32_t* encKeys, uint32_t rounds, const uint8_t* in, uint8_t* out,
                              size_t blocks) {
  __m128i k[15];
  LoadKeys(encKeys, rounds, k);
  size_t i = 0;
  // Written as i + 8 <= blocks because blocks - 8 would wrap around for fewer than eight blocks.
  // With 19 blocks, two groups take 16 and the loop below does the last 3. Each group is loaded in
  // full before it is stored, so in and out may be the same buffer.
  for (; i + 8 <= blocks; i += 8) {
    __m128i b[8];
    for (int j = 0; j < 8; ++j) b[j] = Load(in + 16 * (i + j));
    Enc8(b, k, rounds);
    for (int j = 0; j < 8; ++j) Store(out + 16 * (i + j), b[j]);
  }
  for (; i < blocks; ++i) Store(out + 16 * i, Enc(Load(in + 16 * i), k, rounds));
}

VQ_AES_TARGET void DecryptEcb(const uint32_t* decKeys, uint32_t rounds, const uint8_t* in, uint8_t* out,
                              size_t blocks) {
  __m128i k[15];
  LoadKeys(decKeys, rounds, k);
  size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    __m128i b[8];
    for (int j = 0; j < 8; ++j) b[j] = Load(in + 16 * (i + j));
    Dec8(b, k, rounds);
    for (int j = 0; j < 8; ++j) Store(out + 16 * (i + j), b[j]);
  }
  for (; i < blocks; ++i) Store(out + 16 * i, Dec(Load(in + 16 * i), k, rounds));
}

VQ_AES_TARGET void EncryptCbc(const uint32_t* encKeys, uint32_t rounds, const uint8_t* iv, const uint8_t* in,
                              uint8_t* out, size_t blocks) {
  __m128i k[15];
  LoadKeys(encKeys, rounds, k);
  __m128i chain = Load(iv);
  for (size_t i = 0; i < blocks; ++i) {
    // Each block is mixed with the ciphertext before it, so blocks cannot run side by side here.
    // The iv buffer is not updated: to continue a stream in another call, pass the last ciphertext
    // block as the next iv.
    chain = Enc(_mm_xor_si128(Load(in + 16 * i), chain), k, rounds);
    Store(out + 16 * i, chain);
  }
}

VQ_AES_TARGET void DecryptCbc(const uint32_t* decKeys, uint32_t rounds, const uint8_t* iv, const uint8_t* in,
                              uint8_t* out, size_t blocks) {
  __m128i k[15];
  LoadKeys(decKeys, rounds, k);
  __m128i chain = Load(iv);
  size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    const uint8_t* p = in + 16 * i;
    uint8_t* o = out + 16 * i;
    // Decryption can take eight blocks at once because every chain value is ciphertext, already
    // present in the input.
    __m128i b0 = _mm_xor_si128(Load(p), k[0]), b1 = _mm_xor_si128(Load(p + 16), k[0]),
            b2 = _mm_xor_si128(Load(p + 32), k[0]), b3 = _mm_xor_si128(Load(p + 48), k[0]),
            b4 = _mm_xor_si128(Load(p + 64), k[0]), b5 = _mm_xor_si128(Load(p + 80), k[0]),
            b6 = _mm_xor_si128(Load(p + 96), k[0]), b7 = _mm_xor_si128(Load(p + 112), k[0]);
    for (uint32_t r = 1; r < rounds; ++r) {
      const __m128i key = k[r];
      b0 = _mm_aesdec_si128(b0, key);
      b1 = _mm_aesdec_si128(b1, key);
      b2 = _mm_aesdec_si128(b2, key);
      b3 = _mm_aesdec_si128(b3, key);
      b4 = _mm_aesdec_si128(b4, key);
      b5 = _mm_aesdec_si128(b5, key);
      b6 = _mm_aesdec_si128(b6, key);
      b7 = _mm_aesdec_si128(b7, key);
    }
    const __m128i last = k[rounds];
    // Stored from the last block back, so a block of ciphertext is read
    // before an output in the same buffer can overwrite it.
    const __m128i next = Load(p + 112);
    Store(o + 112, _mm_xor_si128(_mm_aesdeclast_si128(b7, last), Load(p + 96)));
    Store(o + 96, _mm_xor_si128(_mm_aesdeclast_si128(b6, last), Load(p + 80)));
    Store(o + 80, _mm_xor_si128(_mm_aesdeclast_si128(b5, last), Load(p + 64)));
    Store(o + 64, _mm_xor_si128(_mm_aesdeclast_si128(b4, last), Load(p + 48)));
    Store(o + 48, _mm_xor_si128(_mm_aesdeclast_si128(b3, last), Load(p + 32)));
    Store(o + 32, _mm_xor_si128(_mm_aesdeclast_si128(b2, last), Load(p + 16)));
    Store(o + 16, _mm_xor_si128(_mm_aesdeclast_si128(b1, last), Load(p)));
    Store(o, _mm_xor_si128(_mm_aesdeclast_si128(b0, last), chain));
    // The group's last ciphertext block, loaded before the stores could overwrite it, chains into
    // block 0 of the next group or into the single-block loop.
    chain = next;
  }
  for (; i < blocks; ++i) {
    // The ciphertext is held in c because an in-place store would destroy it before it becomes the
    // next chain value.
    __m128i c = Load(in + 16 * i);
    Store(out + 16 * i, _mm_xor_si128(Dec(c, k, rounds), chain));
    chain = c;
  }
}

}  // namespace aeshw
}  // namespace vq

#else

namespace vq {
namespace aeshw {
bool Available() { return false; }
void EncryptEcb(const uint32_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
void DecryptEcb(const uint32_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
void EncryptCbc(const uint32_t*, uint32_t, const uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void DecryptCbc(const uint32_t*, uint32_t, const uint8_t*, const uint8_t*, uint8_t*, size_t) {}
}  // namespace aeshw
}  // namespace vq

#endif
