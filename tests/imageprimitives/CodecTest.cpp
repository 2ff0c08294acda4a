// The block codec: the round trip of every compression type with every
// encryption model over sizes around the edges and three kinds of data, the
// stored lengths, the key derivation and the built-in IV pinned by golden
// ciphertexts, and every refusal on bad or corrupted input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/AesCipher.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "Utility/FastLZ/FastLZ.h"
#include "tests/imageprimitives/TestBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The seed makes the text repeatable, and the short word list makes it repetitive enough for a
// compressor to find matches. Tests that need a block to shrink use this and not Random.
Bytes Text(size_t n, uint32_t seed) {
  return vqt::WordText(n, seed,
                       {"Hello ", "Bob, ", "the ", "minutes ", "of ", "Monday's ", "call ", "are ", "below.\r\n",
                        "<div>", "</div>", "&nbsp;", "Thanks, ", "Alice\r\n"});
}

Bytes Random(size_t n, uint32_t seed) { return vqt::RandomBytes(n, seed); }

using vqt::Hex;

// Builds a codec ready for use with the given compression type and encryption model. The helper
// returns a value, so it can use only EXPECT and not ASSERT: a refused password is recorded as a
// failure, but the codec is still handed back. With model 0 the default password is ignored.
std::unique_ptr<CDataFactory> Codec(uint8_t compress, uint8_t encrypt, const char16_t* password = u"Pa$$w0rd") {
  auto f = std::make_unique<CDataFactory>();
  f->SetCompressType(compress);
  EXPECT_EQ(f->SetEncryption(encrypt, password), 0u);
  return f;
}

// The types for which a smaller payload is expected. The remaining ones store the block as it is.
// Other tests below spell out the same six numbers, so a change here has to be made there too.
bool Compresses(uint8_t type) { return type == 1 || type == 3 || type == 5 || type == 6 || type == 8 || type == 9; }

class RoundTrip : public ::testing::TestWithParam<int> {};

// The end of the range is excluded, so the cases run from Type0 to Type9 and include the numbers
// that do not compress.
INSTANTIATE_TEST_SUITE_P(Codec, RoundTrip, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& i) { return "Type" + std::to_string(i.param); });

TEST_P(RoundTrip, EveryModelSizeAndKind) {
  const uint8_t type = static_cast<uint8_t>(GetParam());
  const Bytes kinds[3] = {Bytes(262144, 0), Text(262144, 1), Random(262144, 2)};
  const char* names[3] = {"zeros", "text", "random"};
  // Both buffers serve every case, so stored keeps old bytes from the case before. They must be
  // longer than 262144 bytes, because the check behind the plain length reads back[n] at the
  // largest n as well.
  Bytes stored(CDataFactory::kWorkSize), back(CDataFactory::kWorkSize);
  for (uint8_t crypt = 0; crypt < 4; ++crypt) {
    auto codec = Codec(type, crypt);
    for (int k = 0; k < 3; ++k) {
      for (uint32_t n : {1u, 15u, 16u, 1000u, 65535u, 65536u, 262144u}) {
        SCOPED_TRACE(std::string(names[k]) + " " + std::to_string(n) + " crypt " + std::to_string(crypt));
        uint32_t payload = 0, storedLength = 0;
        ASSERT_EQ(codec->Encode(kinds[k].data(), n, stored.data(), &payload, &storedLength), 0u);
        // Encryption works in blocks of 16, so a payload of 1000 is stored as 1015 / 16 * 16 =
        // 1008 bytes, while one of 16 stays 16. Without encryption the two lengths are equal.
        EXPECT_EQ(storedLength, crypt ? (payload + 15) / 16 * 16 : payload);
        // Holds for random data too: a block that would grow is stored plain, so the payload is at
        // most n.
        EXPECT_LE(payload, n);
        if (!Compresses(type)) {
          EXPECT_EQ(payload, n);
        } else if (k == 0 && n >= 1000) {
          // 1000 zero bytes must come down to fewer than 250. For shorter inputs only the upper
          // bound above is checked, since a stream's fixed cost weighs too much there.
          EXPECT_LT(payload, n / 4);
        } else if (k == 1 && n >= 65535) {
          EXPECT_LT(payload, n * 3 / 4);
        }
        std::fill(back.begin(), back.end(), 0xEE);
        // Decode gets the payload length, not the rounded stored length. A payload equal to n
        // means the piece was stored uncompressed, so the two lengths must not be mixed up.
        ASSERT_EQ(codec->Decode(stored.data(), payload, back.data(), n, type), 0u);
        ASSERT_EQ(std::memcmp(back.data(), kinds[k].data(), n), 0);
        EXPECT_EQ(back[n], 0xEE);  // nothing written past the plain length
      }
    }
  }
}

// The payload reports the true 1000 bytes while the stored length reports 1008. The test decrypts
// with a cipher of its own to see what the eight bytes between them hold.
TEST(Codec, EncryptedPieceStoresRoundedUpWithZeroPadding) {
  auto codec = Codec(0, 1);
  Bytes in = Text(1008, 3);
  // Encode must not read past the 1000 bytes it was given. If it encrypted the input buffer up to
  // 1008, these bytes would show up in place of the zero padding.
  std::fill(in.begin() + 1000, in.end(), 0xAA);  // stale bytes behind the piece
  Bytes stored(CDataFactory::kWorkSize);
  uint32_t payload = 0, storedLength = 0;
  ASSERT_EQ(codec->Encode(in.data(), 1000, stored.data(), &payload, &storedLength), 0u);
  EXPECT_EQ(payload, 1000u);
  EXPECT_EQ(storedLength, 1008u);
  // Decrypted on its own, the rounding bytes are zeros.
  CAesCipher aes;
  uint8_t key[16], utf16[16];
  const char16_t* password = u"Pa$$w0rd";
  // The password has eight characters, which gives 16 bytes with the low byte of each unit first.
  // The terminator is not part of the hashed text.
  for (int i = 0; i < 8; ++i) {
    utf16[2 * i] = static_cast<uint8_t>(password[i]);
    utf16[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  ASSERT_EQ(CalcMd5(utf16, 16, key), 0u);
  // An MD5 digest is 16 bytes long, so model 1 uses it unchanged as an AES-128 key.
  ASSERT_EQ(aes.SetKey(key, 16), 0u);
  // The same cipher object decrypts a second buffer further down without another SetIV. That works
  // only because each Decrypt call starts from this IV and does not chain on from the previous
  // call.
  aes.SetIV(CDataFactory::kBuiltinIv);
  Bytes plain(1008);
  ASSERT_EQ(aes.Decrypt(stored.data(), plain.data(), 1008, CAesCipher::kCbc), 0u);
  EXPECT_EQ(std::memcmp(plain.data(), in.data(), 1000), 0);
  for (int i = 1000; i < 1008; ++i) EXPECT_EQ(plain[i], 0) << i;
  Bytes back(CDataFactory::kWorkSize);
  ASSERT_EQ(codec->Decode(stored.data(), 1000, back.data(), 1000, 0), 0u);
  EXPECT_EQ(std::memcmp(back.data(), in.data(), 1000), 0);

  // The single step pads the same way, also in place.
  Bytes buf(32, 0x77);
  // The length goes in as 20 and comes back as 32, so the buffer must have room for the rounded
  // size. Its last 12 bytes hold 0x77 beforehand, which makes the zeros found there proof of
  // padding.
  uint32_t len = 20;
  ASSERT_EQ(codec->Encrypt(buf.data(), buf.data(), &len), 0u);
  EXPECT_EQ(len, 32u);
  ASSERT_EQ(aes.Decrypt(buf.data(), plain.data(), 32, CAesCipher::kCbc), 0u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(plain[i], 0x77);
  for (int i = 20; i < 32; ++i) EXPECT_EQ(plain[i], 0);
}

TEST(Codec, KeyDerivationAndBuiltinIvArePinned) {
  // AES-CBC of the 31 bytes and one zero byte with the key MD5("secret" as
  // UTF-16LE) laid twice and cut to 16, 24 and 32 bytes, and the built-in IV.
  const char* golden[3] = {"c23dec60be2084f556710058ef0328c53f4b07efe2b126952d13810c5d3c2af7",
                           "089c4c58eb81ab00e497204ec3a6731d91c7bf70c39424c749f80cc2a310bb4d",
                           "6a66007b4a3fb7bfc34771395267c88ee70c2590613d05f8396e5bf2edd993e2"};
  const char* text = "The quick brown fox jumps over.";
  // A changed IV would make existing encrypted pieces undecodable in their first 16 bytes, so its
  // value is fixed here besides being covered by the ciphertexts.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CDataFactory::kBuiltinIv), 16), "QVNMKTRBHWZCELPX");
  // Models 1 to 3 differ in key length only. For model 2 the key is the 16-byte digest followed by
  // its first 8 bytes, for model 3 the whole digest twice.
  for (uint8_t crypt = 1; crypt <= 3; ++crypt) {
    auto codec = Codec(0, crypt, u"secret");
    uint8_t out[CDataFactory::kWorkSize];
    uint32_t payload = 0, stored = 0;
    // The length 31 leaves out the string's terminator. The zero that completes the second AES
    // block comes from the codec's padding.
    ASSERT_EQ(codec->Encode(reinterpret_cast<const uint8_t*>(text), 31, out, &payload, &stored), 0u);
    EXPECT_EQ(payload, 31u);
    EXPECT_EQ(stored, 32u);
    EXPECT_EQ(Hex(out, 32), golden[crypt - 1]) << int(crypt);
  }
}

TEST(Codec, SetEncryption) {
  CDataFactory f;
  EXPECT_EQ(f.SetEncryption(0, u"ignored"), 0u);
  EXPECT_FALSE(f.IsEncryptOn());
  EXPECT_EQ(f.AlignLength(1000), 1000u);
  EXPECT_EQ(vq::ErrorKind(f.SetEncryption(1, u"")), 9u);
  EXPECT_EQ(vq::ErrorKind(f.SetEncryption(4, u"pw")), 9u);
  EXPECT_EQ(vq::ErrorModule(f.SetEncryption(4, u"pw")), 0x60u);
  ASSERT_EQ(f.SetEncryption(2, u"pw"), 0u);
  EXPECT_TRUE(f.IsEncryptOn());
  EXPECT_EQ(f.AlignLength(1000), 1008u);
  // A length that is already a multiple of 16 gains no extra block, unlike with PKCS#7 padding.
  // The padding therefore cannot tell the plain length, and the payload length has to be kept
  // separately.
  EXPECT_EQ(f.AlignLength(1008), 1008u);
}

TEST(Codec, FailedOrUselessCompressionStoresTheBlock) {
  Bytes text = Text(10000, 4);
  for (uint8_t type : {1, 3, 5, 6, 8, 9}) {
    auto codec = Codec(type, 0);
    Bytes out(100, 0);
    uint32_t capacity = 100;  // too small for any compressor
    // Running out of room is not an error. Compress returns 0 and sets the length to that of the
    // input, even though this is above the capacity passed in, so a caller must compare the result
    // with the input length before using the output.
    ASSERT_EQ(codec->Compress(text.data(), 10000, out.data(), &capacity), 0u) << int(type);
    EXPECT_EQ(capacity, 10000u) << int(type);  // not smaller: stored as it is
    Bytes big(CDataFactory::kWorkSize);
    capacity = static_cast<uint32_t>(big.size());
    ASSERT_EQ(codec->Compress(text.data(), 10000, big.data(), &capacity), 0u);
    EXPECT_LT(capacity, 10000u) << int(type);
    // Incompressible data: the piece's payload is its plain length, and Decode
    // copies it back without decompressing.
    Bytes noise = Random(5000, type);
    Bytes stored(CDataFactory::kWorkSize), back(CDataFactory::kWorkSize);
    uint32_t payload = 0, storedLength = 0;
    ASSERT_EQ(codec->Encode(noise.data(), 5000, stored.data(), &payload, &storedLength), 0u);
    EXPECT_EQ(payload, 5000u) << int(type);
    EXPECT_EQ(std::memcmp(stored.data(), noise.data(), 5000), 0);
    ASSERT_EQ(codec->Decode(stored.data(), 5000, back.data(), 5000, type), 0u);
    EXPECT_EQ(std::memcmp(back.data(), noise.data(), 5000), 0);
  }
  // Numbers outside the known range, such as 10 and 255, behave like type 0 and are not refused.
  // The output holds just 16 bytes, so a Compress that copied the 10000 input bytes would overrun
  // it.
  for (uint8_t type : {0, 2, 4, 7, 10, 255}) {
    auto codec = Codec(type, 0);
    Bytes out(16, 0x11);
    uint32_t capacity = 16;
    ASSERT_EQ(codec->Compress(text.data(), 10000, out.data(), &capacity), 0u);
    EXPECT_EQ(capacity, 10000u);
    EXPECT_EQ(out, Bytes(16, 0x11)) << int(type);  // nothing written
  }
}

TEST(Codec, ArgumentsRefused) {
  // Compression and a valid key are both set, so the refusals below come from the arguments alone.
  // A missing key would show as kind 0xC and not 9.
  auto codec = Codec(1, 1);
  Bytes buf(CDataFactory::kWorkSize);
  uint32_t cap = 100, zero = 0, p = 0, s = 0;
  // The calls run while the array is being filled, in the order written, and share cap, zero, p
  // and s. The loop afterwards only compares the codes.
  struct Case {
    const char* what;
    vq::ErrorCode code;
  } cases[] = {
      {"compress null input", codec->Compress(nullptr, 10, buf.data(), &cap)},
      {"compress zero length", codec->Compress(buf.data(), 0, buf.data(), &cap)},
      {"compress null output", codec->Compress(buf.data(), 10, nullptr, &cap)},
      {"compress zero capacity", codec->Compress(buf.data(), 10, buf.data(), &zero)},
      {"decompress zero expected", codec->Decompress(buf.data(), 10, buf.data(), &zero, 1)},
      {"decompress null output", codec->Decompress(buf.data(), 10, nullptr, &cap, 1)},
      {"encrypt zero length", codec->Encrypt(buf.data(), buf.data(), &zero)},
      {"decrypt null", codec->Decrypt(nullptr, buf.data(), 16)},
      {"encode zero length", codec->Encode(buf.data(), 0, buf.data(), &p, &s)},
      {"encode beyond a block", codec->Encode(buf.data(), 0x40001, buf.data(), &p, &s)},
      {"decode null", codec->Decode(nullptr, 16, buf.data(), 16, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vq::ErrorKind(c.code), 9u) << c.what;
    EXPECT_EQ(vq::ErrorModule(c.code), 0x60u) << c.what;
  }
  CDataFactory noKey;  // encryption on without a key: the cipher refuses
  noKey.SetCompressType(0);
  // The refused password still leaves encryption switched on. The arguments of the next two calls
  // are valid, so their failure comes from the cipher and has kind 0xC.
  EXPECT_NE(noKey.SetEncryption(1, u""), 0u);
  uint32_t len = 16;
  EXPECT_EQ(vq::ErrorKind(noKey.Encrypt(buf.data(), buf.data(), &len)), 0xCu);
  EXPECT_EQ(vq::ErrorKind(noKey.Decrypt(buf.data(), buf.data(), 16)), 0xCu);
}

TEST(Codec, WrongLengthsFailWithKindC) {
  Bytes text = Text(50000, 5);
  for (uint8_t type : {1, 3, 5, 6, 8, 9}) {
    auto codec = Codec(type, 0);
    Bytes stored(CDataFactory::kWorkSize), back(CDataFactory::kWorkSize);
    uint32_t payload = 0, storedLength = 0;
    ASSERT_EQ(codec->Encode(text.data(), 50000, stored.data(), &payload, &storedLength), 0u);
    // If the block had been stored uncompressed, the wrong lengths would not exercise the
    // decompressor of this type.
    ASSERT_LT(payload, 50000u);
    for (uint32_t expected : {49999u, 50001u, 0x40000u}) {  // fewer or more than the block holds
      // Decompress may write the length it found through this pointer, so it gets a copy and the
      // Decode call below still sees the intended value.
      uint32_t e = expected;
      EXPECT_EQ(vq::ErrorKind(codec->Decompress(stored.data(), payload, back.data(), &e, type)), 0xCu)
          << int(type) << " " << expected;
      EXPECT_EQ(vq::ErrorKind(codec->Decode(stored.data(), payload, back.data(), expected, type)), 0xCu);
    }
  }
  auto codec = Codec(1, 1);
  Bytes buf(CDataFactory::kWorkSize);
  EXPECT_EQ(vq::ErrorKind(codec->Decode(buf.data(), CDataFactory::kWorkSize, buf.data(), 100, 1)), 0xCu);
  EXPECT_EQ(vq::ErrorKind(codec->Decode(buf.data(), 100, buf.data(), CDataFactory::kWorkSize + 1, 1)), 0xCu);
  // A payload shorter than the plain piece without a compression type.
  EXPECT_EQ(vq::ErrorKind(codec->Decode(buf.data(), 100, buf.data(), 200, 0)), 0xCu);
  // A FastLZ block that yields fewer bytes than expected.
  Bytes small = Text(1000, 6);
  Bytes c(2000);
  // The stream comes straight from the FastLZ library, so its length is known to be 1000 and
  // asking for 1001 misses by exactly one byte.
  int n = fastlz::Compress(small.data(), 1000, c.data(), 2000);
  uint32_t e = 1001;
  EXPECT_EQ(vq::ErrorKind(codec->Decompress(c.data(), static_cast<uint32_t>(n), buf.data(), &e, 1)), 0xCu);
  EXPECT_EQ(e, 1000u);  // the length found
}

TEST(Codec, CorruptStoredPiecesNeverCrash) {
  // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 rng(77);
  Bytes text = Text(262144, 8);
  for (uint8_t type : {1, 3, 5, 6, 8, 9}) {
    for (uint8_t crypt : {0, 3}) {
      auto codec = Codec(type, crypt);
      Bytes stored(CDataFactory::kWorkSize);
      uint32_t payload = 0, storedLength = 0;
      uint32_t n = 20000 + rng() % 200000;
      ASSERT_EQ(codec->Encode(text.data(), n, stored.data(), &payload, &storedLength), 0u);
      for (int iter = 0; iter < 60; ++iter) {
        Bytes bad(stored.begin(), stored.begin() + storedLength);
        // XOR with 1 to 255 always changes the chosen byte, though two of the three hits may fall
        // on the same one.
        for (int f = 0; f < 3; ++f) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        // Every fourth round also claims a shorter payload. For 1000 the claim lies between 500
        // and 999, so it stays above zero and below the true length.
        uint32_t claimed = iter % 4 == 0 ? payload - 1 - rng() % (payload / 2) : payload;
        bad.resize(crypt ? (claimed + 15) / 16 * 16 : claimed);  // exactly what Decode may read
        Bytes back(n);
        // Success is accepted as well. A damaged literal can still decode to the right number of
        // bytes, and the codec has no checksum here to notice, so the plain bytes are not
        // compared.
        vq::ErrorCode rc = codec->Decode(bad.data(), claimed, back.data(), n, type);
        if (rc != 0) {
          EXPECT_EQ(vq::ErrorKind(rc), 0xCu);
        }
      }
    }
  }
}

}  // namespace
