#include "ExchangeBackup/ImageProc/AesCipher.h"

#include <array>
#include <atomic>
#include <cstring>

#include "ExchangeBackup/ImageProc/AesHardware.h"

namespace {

// GF(2^8) with the AES polynomial x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  // Each set bit of b adds the current a by xor, while a doubles at each step and is reduced by
  // 0x1B when its top bit drops out: Mul(0x80, 2) is 0x1B.
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r = static_cast<uint8_t>(r ^ a);
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b = static_cast<uint8_t>(b >> 1);
  }
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// s and si are the S-box and its inverse. te and td join the substitution with the column mixing,
// one table for each byte position, so a round costs four look-ups per word.
struct Tables {
  std::array<uint8_t, 256> s{}, si{};
  std::array<uint32_t, 256> te[4]{}, td[4]{};
};

// Shifting a 32-bit value by 32 is undefined and would not pass constant evaluation, so 0 is
// handled apart.
constexpr uint32_t Ror(uint32_t v, int n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

constexpr Tables MakeTables() {
  Tables t{};
  // Powers and logarithms of the generator 3, so that each inverse is one
  // look-up (few enough steps for every compiler's constant evaluation).
  std::array<uint8_t, 256> power{}, logarithm{};
  uint8_t p = 1;
  for (int i = 0; i < 255; ++i) {
    // 3 generates all 255 non-zero elements, so each of them gets a logarithm; 0 has none.
    power[i] = p;
    logarithm[p] = static_cast<uint8_t>(i);
    p = Mul(p, 3);
  }
  // The inverse of 3^n is 3^(255 - n). The % 255 serves x = 1, whose logarithm is 0: index 255 is
  // not filled, index 0 holds the right answer, 1.
  for (int x = 0; x < 256; ++x) {
    // The multiplicative inverse (0 for 0).
    const uint8_t inv = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
    uint8_t s = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    t.s[x] = s;
    t.si[s] = static_cast<uint8_t>(x);
  }
  // Needs its own loop: si is filled in the order of S-box values and is complete only when the
  // first loop has ended.
  for (int x = 0; x < 256; ++x) {
    uint8_t s = t.s[x], si = t.si[x];
    // The column factors 2, 1, 1, 3 from the high byte down. For x = 0, s is 0x63, so te[0][0] is
    // 0xC66363A5. The inverse below uses 14, 9, 13, 11.
    uint32_t e = (static_cast<uint32_t>(Mul(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                 (static_cast<uint32_t>(s) << 8) | Mul(s, 3);
    uint32_t d = (static_cast<uint32_t>(Mul(si, 14)) << 24) | (static_cast<uint32_t>(Mul(si, 9)) << 16) |
                 (static_cast<uint32_t>(Mul(si, 13)) << 8) | Mul(si, 11);
    for (int k = 0; k < 4; ++k) {
      // Each row of the mixing matrix is the one before it shifted by a byte, so the other three
      // tables are rotations of the first.
      t.te[k][x] = Ror(e, 8 * k);
      t.td[k][x] = Ror(d, 8 * k);
    }
  }
  return t;
}

constexpr Tables kT = MakeTables();
static_assert(kT.s[0] == 0x63 && kT.s[0x53] == 0xED && kT.si[0x63] == 0, "AES S-box");

// Successive doublings of 1 in the field, kept in the top byte; after 0x80 the reduction gives
// 0x1B. A 16-byte key uses all ten, longer keys fewer.
constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
inline uint32_t GetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t SubWord(uint32_t w) {
  return (static_cast<uint32_t>(kT.s[w >> 24]) << 24) | (static_cast<uint32_t>(kT.s[(w >> 16) & 0xFF]) << 16) |
         (static_cast<uint32_t>(kT.s[(w >> 8) & 0xFF]) << 8) | kT.s[w & 0xFF];
}

// InvMixColumns of one round-key word: the decryption tables hold
// InvMixColumns of the inverse S-box, so the S-box in front cancels it.
inline uint32_t InvMixWord(uint32_t w) {
  return kT.td[0][kT.s[w >> 24]] ^ kT.td[1][kT.s[(w >> 16) & 0xFF]] ^ kT.td[2][kT.s[(w >> 8) & 0xFF]] ^
         kT.td[3][kT.s[w & 0xFF]];
}

// Relaxed access is enough: the flag guards no other data, and both code paths give the same
// result.
std::atomic<bool> g_useHardware{true};

}  // namespace

#define VQ_AES_ERR(kind) VQ_ERROR(vq::kModuleCipher, (kind))

CAesCipher::CAesCipher() = default;

vq::ErrorCode CAesCipher::SetKey(const uint8_t* key, uint32_t keyLength) {
  if (key == nullptr) return VQ_AES_ERR(vq::kErrBadArgument);
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) return VQ_AES_ERR(vq::kErrBadArgument);
  const uint32_t nk = keyLength / 4;
  // A 16-byte key gives nk 4, 10 rounds and 44 words; a 32-byte key gives nk 8, 14 rounds and 60
  // words, exactly the size of the schedule arrays.
  const uint32_t rounds = nk + 6;
  const uint32_t total = 4 * (rounds + 1);
  uint32_t* w = m_encKeys;
  for (uint32_t i = 0; i < nk; ++i) w[i] = GetU32(key + 4 * i);
  for (uint32_t i = nk; i < total; ++i) {
    // The first word of each group of nk is rotated by a byte, substituted and given a round
    // constant. With a 16-byte key, w[4] is w[0] ^ SubWord(w[3] rotated) ^ 0x01000000. A 32-byte
    // key adds a substitution halfway through the group.
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = SubWord((t << 8) | (t >> 24)) ^ kRcon[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = SubWord(t);
    w[i] = w[i - nk] ^ t;
  }
  for (uint32_t r = 0; r <= rounds; ++r)
    for (uint32_t c = 0; c < 4; ++c) {
      // With 10 rounds, decryption words 0 to 3 are encryption words 40 to 43. The inner keys are
      // mixed because the td tables mix the state before the key is added; the two outer keys meet
      // an unmixed state.
      uint32_t v = m_encKeys[4 * (rounds - r) + c];
      m_decKeys[4 * r + c] = (r == 0 || r == rounds) ? v : InvMixWord(v);
    }
  m_keyLength = keyLength;
  m_rounds = rounds;
  m_keySet = 1;
  return 0;
}

void CAesCipher::SetIV(const uint8_t* iv) {
  if (iv == nullptr) {
    m_ivSet = 0;
    return;
  }
  std::memcpy(m_iv, iv, 16);
  m_ivSet = 1;
}

void CAesCipher::SetCounter(const uint8_t* counter) {
  if (counter == nullptr) {
    m_counterSet = 0;
    return;
  }
  std::memcpy(m_counter, counter, 16);
  m_counterSet = 1;
}

void CAesCipher::EncryptPortable(const uint8_t* in, uint8_t* out) const {
  const uint32_t* rk = m_encKeys;
  uint32_t s0 = GetU32(in) ^ rk[0], s1 = GetU32(in + 4) ^ rk[1], s2 = GetU32(in + 8) ^ rk[2],
           s3 = GetU32(in + 12) ^ rk[3];
  const auto& te = kT.te;
  for (uint32_t r = 1; r < m_rounds; ++r) {
    rk += 4;
    // Taking the four bytes from successive columns performs ShiftRows. The t values are needed
    // because each new word reads the old state.
    uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^ te[3][s3 & 0xFF] ^ rk[0];
    uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^ te[3][s0 & 0xFF] ^ rk[1];
    uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^ te[3][s1 & 0xFF] ^ rk[2];
    uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^ te[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& s = kT.s;
  // The last round has no column mixing, so it takes plain S-box bytes instead of te entries.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((static_cast<uint32_t>(s[a >> 24]) << 24) | (static_cast<uint32_t>(s[(b >> 16) & 0xFF]) << 16) |
            (static_cast<uint32_t>(s[(c >> 8) & 0xFF]) << 8) | s[d & 0xFF]) ^
           k;
  };
  // The input is already fully loaded into s0 to s3, so out may be the same block as in.
  PutU32(out, last(s0, s1, s2, s3, rk[0]));
  PutU32(out + 4, last(s1, s2, s3, s0, rk[1]));
  PutU32(out + 8, last(s2, s3, s0, s1, rk[2]));
  PutU32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void CAesCipher::DecryptPortable(const uint8_t* in, uint8_t* out) const {
  const uint32_t* rk = m_decKeys;
  uint32_t s0 = GetU32(in) ^ rk[0], s1 = GetU32(in + 4) ^ rk[1], s2 = GetU32(in + 8) ^ rk[2],
           s3 = GetU32(in + 12) ^ rk[3];
  const auto& td = kT.td;
  for (uint32_t r = 1; r < m_rounds; ++r) {
    rk += 4;
    // The columns run the other way, s0, s3, s2, s1, which undoes ShiftRows.
    uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^ td[2][(s2 >> 8) & 0xFF] ^ td[3][s1 & 0xFF] ^ rk[0];
    uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^ td[2][(s3 >> 8) & 0xFF] ^ td[3][s2 & 0xFF] ^ rk[1];
    uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^ td[2][(s0 >> 8) & 0xFF] ^ td[3][s3 & 0xFF] ^ rk[2];
    uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^ td[2][(s1 >> 8) & 0xFF] ^ td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& si = kT.si;
  // As in encryption, the last round skips the mixing and uses the inverse S-box directly.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((static_cast<uint32_t>(si[a >> 24]) << 24) | (static_cast<uint32_t>(si[(b >> 16) & 0xFF]) << 16) |
            (static_cast<uint32_t>(si[(c >> 8) & 0xFF]) << 8) | si[d & 0xFF]) ^
           k;
  };
  PutU32(out, last(s0, s3, s2, s1, rk[0]));
  PutU32(out + 4, last(s1, s0, s3, s2, rk[1]));
  PutU32(out + 8, last(s2, s1, s0, s3, rk[2]));
  PutU32(out + 12, last(s3, s2, s1, s0, rk[3]));
}

void CAesCipher::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  if (UsingHardwareAes())
    vq::aeshw::EncryptEcb(m_encKeys, m_rounds, in, out, 1);
  else
    EncryptPortable(in, out);
}

void CAesCipher::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  if (UsingHardwareAes())
    vq::aeshw::DecryptEcb(m_decKeys, m_rounds, in, out, 1);
  else
    DecryptPortable(in, out);
}

void CAesCipher::XorBlock(uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

bool CAesCipher::IncrementCounter(uint8_t* counter) {
  // A carry goes on only when a byte wraps to 0: FF 00 becomes 00 01. Counting from the last byte
  // instead would change CTR output from the second block on.
  for (int i = 0; i < 16; ++i) {
    if (++counter[i] != 0) return true;
  }
  return false;
}

bool CAesCipher::HasHardwareAes() { return vq::aeshw::Available(); }
void CAesCipher::UseHardwareAes(bool use) { g_useHardware.store(use, std::memory_order_relaxed); }
bool CAesCipher::UsingHardwareAes() { return HasHardwareAes() && g_useHardware.load(std::memory_order_relaxed); }

vq::ErrorCode CAesCipher::CheckCall(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) const {
  if (in == nullptr || out == nullptr) return VQ_AES_ERR(vq::kErrBadArgument);
  if (!m_keySet) return VQ_AES_ERR(vq::kErrGeneral);
  // No padding is done here; the caller has to supply whole blocks.
  if (length == 0 || length % 16 != 0) return VQ_AES_ERR(vq::kErrBadArgument);
  // Modes are numbered 0 to 4, so this one test rejects every unknown value and leaves CTR alone
  // for the default branch in Encrypt.
  if (mode > kCtr) return VQ_AES_ERR(vq::kErrBadArgument);
  if ((mode == kCbc || mode == kCfb || mode == kOfb) && !m_ivSet) return VQ_AES_ERR(vq::kErrGeneral);
  if (mode == kCtr && !m_counterSet) return VQ_AES_ERR(vq::kErrGeneral);
  return 0;
}

vq::ErrorCode CAesCipher::Encrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) const {
  vq::ErrorCode rc = CheckCall(in, out, length, mode);
  if (rc != 0) return rc;
  const size_t blocks = length / 16;
  const bool hw = UsingHardwareAes();
  if (hw && mode == kEcb) {
    vq::aeshw::EncryptEcb(m_encKeys, m_rounds, in, out, blocks);
    return 0;
  }
  if (hw && mode == kCbc) {
    vq::aeshw::EncryptCbc(m_encKeys, m_rounds, m_iv, in, out, blocks);
    return 0;
  }
  uint8_t chain[16], counter[16], block[16], keystream[16];
  std::memcpy(chain, m_iv, 16);
  std::memcpy(counter, m_counter, 16);
  for (size_t i = 0; i < blocks; ++i) {
    std::memcpy(block, in + 16 * i, 16);  // the output may be the input
    uint8_t* o = out + 16 * i;
    switch (mode) {
      case kEcb: EncryptBlock(block, o); break;
      case kCbc:
        XorBlock(block, chain);
        EncryptBlock(block, o);
        std::memcpy(chain, o, 16);
        break;
      case kCfb:
        EncryptBlock(chain, keystream);
        XorBlock(keystream, block);
        std::memcpy(o, keystream, 16);
        std::memcpy(chain, keystream, 16);
        break;
      case kOfb:
        EncryptBlock(chain, chain);
        std::memcpy(o, chain, 16);
        XorBlock(o, block);
        break;
      default:  // CTR
        EncryptBlock(counter, keystream);
        XorBlock(keystream, block);
        std::memcpy(o, keystream, 16);
        IncrementCounter(counter);
        break;
    }
  }
  return 0;
}

vq::ErrorCode CAesCipher::Decrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) const {
  vq::ErrorCode rc = CheckCall(in, out, length, mode);
  if (rc != 0) return rc;
  const size_t blocks = length / 16;
  const bool hw = UsingHardwareAes();
  if (hw && mode == kEcb) {
    vq::aeshw::DecryptEcb(m_decKeys, m_rounds, in, out, blocks);
    return 0;
  }
  if (hw && mode == kCbc) {
    vq::aeshw::DecryptCbc(m_decKeys, m_rounds, m_iv, in, out, blocks);
    return 0;
  }
  // Both modes xor the data with a keystream that does not depend on it, so a second pass of
  // Encrypt restores the plaintext.
  if (mode == kOfb || mode == kCtr) return Encrypt(in, out, length, mode);
  uint8_t chain[16], block[16], keystream[16];
  std::memcpy(chain, m_iv, 16);
  for (size_t i = 0; i < blocks; ++i) {
    // The ciphertext is saved because CBC and CFB need it as the next chain value, after an
    // in-place write has replaced it.
    std::memcpy(block, in + 16 * i, 16);
    uint8_t* o = out + 16 * i;
    if (mode == kEcb) {
      DecryptBlock(block, o);
    } else if (mode == kCbc) {
      DecryptBlock(block, o);
      XorBlock(o, chain);
      std::memcpy(chain, block, 16);
    } else {  // CFB
      // CFB decrypts with the forward cipher too. The chain takes block, the ciphertext, since
      // keystream holds plaintext after the xor.
      EncryptBlock(chain, keystream);
      XorBlock(keystream, block);
      std::memcpy(o, keystream, 16);
      std::memcpy(chain, block, 16);
    }
  }
  return 0;
}
