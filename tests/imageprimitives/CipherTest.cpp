// MD5 against the RFC 1321 suite; AES against the FIPS-197 and SP 800-38A
// vectors for every mode and key size, on the processor's AES instructions
// and on the portable code; the refusals of both classes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/AesCipher.h"
#include "ExchangeBackup/ImageProc/Md5.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "tests/imageprimitives/TestBytes.h"

namespace {

// Lets the tests below state keys, blocks and counters as hex text.
std::vector<uint8_t> Bytes(const std::string& hex) { return vqt::FromHex(hex); }
using vqt::Hex;

TEST(Md5, Rfc1321Suite) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) {
    CMd5 md5;  // the constructor initialises
    md5.Update(reinterpret_cast<const uint8_t*>(c.first.data()), static_cast<uint32_t>(c.first.size()));
    md5.Final();
    EXPECT_EQ(Hex(md5.GetDigest(), 16), c.second) << '"' << c.first << '"';
    // Fed in pieces of every size: the same digest.
    for (uint32_t piece : {1u, 7u, 63u, 64u, 65u}) {
      // The object was finished above, so it has to be initialised again before it can take
      // another message.
      md5.Init();
      for (size_t i = 0; i < c.first.size(); i += piece) {
        size_t n = std::min<size_t>(piece, c.first.size() - i);
        md5.Update(reinterpret_cast<const uint8_t*>(c.first.data()) + i, static_cast<uint32_t>(n));
      }
      md5.Final();
      EXPECT_EQ(Hex(md5.GetDigest(), 16), c.second) << piece;
    }
    // CalcMd5 refuses a zero length, as checked after the loop, although the class itself digests
    // an empty message.
    if (!c.first.empty()) {
      uint8_t digest[16];
      ASSERT_EQ(CalcMd5(c.first.data(), static_cast<uint32_t>(c.first.size()), digest), 0u);
      EXPECT_EQ(Hex(digest, 16), c.second);
    }
  }
  uint8_t digest[16];
  EXPECT_EQ(vq::ErrorKind(CalcMd5("", 0, digest)), 9u);
  EXPECT_EQ(vq::ErrorModule(CalcMd5(nullptr, 3, digest)), 0x60u);
  uint32_t words[1];
  // Decode and Encode work in whole four-byte words, so lengths 3 and 2 are refused.
  EXPECT_EQ(vq::ErrorKind(CMd5::Decode(words, reinterpret_cast<const uint8_t*>("abc"), 3)), 9u);
  EXPECT_EQ(vq::ErrorKind(CMd5::Encode(digest, words, 2)), 9u);
}

// Runs a test body once on the portable code and, where the processor has
// them, once on the AES instructions.
class AesPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the instructions
    // reports a skip and not a failure.
    if (GetParam() && !CAesCipher::HasHardwareAes()) GTEST_SKIP() << "no AES instructions";
    CAesCipher::UseHardwareAes(GetParam());
  }
  // The switch is static and shared by all cipher objects. It is put back here so that a portable
  // run does not decide the path of later tests.
  void TearDown() override { CAesCipher::UseHardwareAes(true); }
};

INSTANTIATE_TEST_SUITE_P(Aes, AesPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Hardware" : "Portable"; });

TEST_P(AesPaths, Fips197Blocks) {
  const std::string pt = "00112233445566778899aabbccddeeff";
  const std::pair<std::string, std::string> cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  // Runs parallel to the cases: keys of 16, 24 and 32 bytes need 10, 12 and 14 rounds. A case
  // added above needs its entry here.
  uint32_t rounds[] = {10, 12, 14};
  int i = 0;
  for (const auto& c : cases) {
    CAesCipher aes;
    auto key = Bytes(c.first);
    ASSERT_EQ(aes.SetKey(key.data(), static_cast<uint32_t>(key.size())), 0u);
    EXPECT_EQ(aes.Rounds(), rounds[i++]);
    auto in = Bytes(pt);
    uint8_t out[16], back[16];
    // The block calls handle a single 16-byte block with no mode, IV or counter; only the key must
    // be set.
    aes.EncryptBlock(in.data(), out);
    EXPECT_EQ(Hex(out, 16), c.second);
    aes.DecryptBlock(out, back);
    EXPECT_EQ(Hex(back, 16), pt);
  }
}

// One expected result: the cipher text, in hex, of the shared plain text under the given mode and
// key. The key size follows from the length of the hex string.
struct ModeVector {
  uint32_t mode;
  const char* key;
  const char* cipher;
};

// Four blocks, 64 bytes, so the chaining modes have to carry state across three block boundaries.
const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const char* kK128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kK192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* kK256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

const ModeVector kSp80038a[] = {
    {0, kK128,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8"
     "223207104725dd4"},
    {0, kK192,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72f"
     "b16691603c18e0e"},
    {0, kK256,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff0"
     "67d8d8f9e24ecc7"},
    {1, kK128,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac091"
     "20eca307586e1a7"},
    {1, kK192,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d"
     "920a9e64f5615cd"},
    {1, kK256,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcd"
     "a6c19078c6a9d1b"},
    {2, kK128,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0ee"
     "ac4c66f9ff7f2e6"},
    {2, kK192,
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa04"
     "2ae8fba584b09ff"},
    {2, kK256,
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407bdf10132415e54b92a13ed0a8267ae2f975a385741ab9cef82"
     "031623d55b1e471"},
    {3, kK128,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed8259740051e9c5fecf64344f7a82260edcc304c6528f659c7786"
     "6a510d9c1d6ae5e"},
    {3, kK192,
     "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c11004018d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9"
     "cac524bd9acc92a"},
    {3, kK256,
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d71ab47a086e86eedf39d1c5bba97c4080126141d67f37be85"
     "38f5a8be740e484"},
    {4, kK128,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d17"
     "92170a0f3009cee"},
    {4, kK192,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585"
     "a97daec58c6b050"},
    {4, kK256,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada61"
     "3c2dd08457941a6"},
};

TEST_P(AesPaths, Sp80038aVectors) {
  const auto iv = Bytes("000102030405060708090a0b0c0d0e0f");
  // The counter blocks of the vectors count with the last byte lowest; this
  // cipher's counter counts with byte 0 lowest, so each block of the CTR
  // vectors is run from its own counter.
  const char* counters[4] = {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "f0f1f2f3f4f5f6f7f8f9fafbfcfdff00",
                             "f0f1f2f3f4f5f6f7f8f9fafbfcfdff01", "f0f1f2f3f4f5f6f7f8f9fafbfcfdff02"};
  const auto plain = Bytes(kPlain);
  for (const auto& v : kSp80038a) {
    CAesCipher aes;
    auto key = Bytes(v.key);
    ASSERT_EQ(aes.SetKey(key.data(), static_cast<uint32_t>(key.size())), 0u);
    aes.SetIV(iv.data());
    const auto want = Bytes(v.cipher);
    // Sized in advance because the cipher writes through raw pointers and cannot grow the vectors.
    std::vector<uint8_t> out(64), back(64);
    if (v.mode == CAesCipher::kCtr) {
      for (int b = 0; b < 4; ++b) {
        auto c = Bytes(counters[b]);
        // Set once for each block. Decrypt follows Encrypt without another SetCounter, so both
        // calls must start from the stored counter and not from where the last call stopped.
        aes.SetCounter(c.data());
        ASSERT_EQ(aes.Encrypt(plain.data() + 16 * b, out.data() + 16 * b, 16, v.mode), 0u);
        ASSERT_EQ(aes.Decrypt(out.data() + 16 * b, back.data() + 16 * b, 16, v.mode), 0u);
      }
    } else {
      ASSERT_EQ(aes.Encrypt(plain.data(), out.data(), 64, v.mode), 0u);
      // No new SetIV is needed between the two calls, because Encrypt must leave the stored IV as
      // it was.
      ASSERT_EQ(aes.Decrypt(out.data(), back.data(), 64, v.mode), 0u);
    }
    EXPECT_EQ(out, want) << "mode " << v.mode << " key " << key.size();
    EXPECT_EQ(back, plain) << "mode " << v.mode << " key " << key.size();
    // CTR is left out because its expected text was built from four separate counters, and a
    // single 64-byte call would count differently.
    if (v.mode != CAesCipher::kCtr) {
      // In place, and every call starts again from the stored IV.
      std::vector<uint8_t> buf = plain;
      ASSERT_EQ(aes.Encrypt(buf.data(), buf.data(), 64, v.mode), 0u);
      EXPECT_EQ(buf, want);
      // The hard case for CBC and CFB: decrypting a block needs the previous cipher block, which
      // has already been overwritten in the buffer, so the cipher has to keep a copy.
      ASSERT_EQ(aes.Decrypt(buf.data(), buf.data(), 64, v.mode), 0u);
      EXPECT_EQ(buf, plain);
    }
  }
}

TEST(Aes, PathsAgreeOnLongInput) {
  if (!CAesCipher::HasHardwareAes()) GTEST_SKIP() << "no AES instructions";
  // A fixed seed makes the data, key and IV the same on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  // 1007 blocks are 125 strides of eight and a tail of seven, so both the wide loop and the
  // single-block remainder are exercised.
  std::vector<uint8_t> data(16 * 1000 + 16 * 7);  // not a multiple of the eight-block stride
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  uint8_t key[32], iv[16];
  for (auto& b : key) b = static_cast<uint8_t>(rng());
  for (auto& b : iv) b = static_cast<uint8_t>(rng());
  for (uint32_t keyLength : {16u, 24u, 32u}) {
    for (uint32_t mode = 0; mode <= 4; ++mode) {
      CAesCipher aes;
      ASSERT_EQ(aes.SetKey(key, keyLength), 0u);
      // IV and counter are both set for every mode, so that no mode is refused for lack of a start
      // value.
      aes.SetIV(iv);
      aes.SetCounter(iv);
      std::vector<uint8_t> hw(data.size()), sw(data.size()), back(data.size());
      CAesCipher::UseHardwareAes(true);
      ASSERT_EQ(aes.Encrypt(data.data(), hw.data(), static_cast<uint32_t>(data.size()), mode), 0u);
      // The path changes without another SetKey, so the round keys prepared once must serve both
      // implementations.
      CAesCipher::UseHardwareAes(false);
      ASSERT_EQ(aes.Encrypt(data.data(), sw.data(), static_cast<uint32_t>(data.size()), mode), 0u);
      EXPECT_EQ(hw, sw) << keyLength << "/" << mode;
      // Each path decrypts what the other encrypted. This catches a path that can only undo its
      // own output.
      ASSERT_EQ(aes.Decrypt(hw.data(), back.data(), static_cast<uint32_t>(data.size()), mode), 0u);
      EXPECT_EQ(back, data);
      CAesCipher::UseHardwareAes(true);
      ASSERT_EQ(aes.Decrypt(sw.data(), back.data(), static_cast<uint32_t>(data.size()), mode), 0u);
      EXPECT_EQ(back, data);
      for (bool hardware : {true, false}) {  // in place, past the eight-block stride
        CAesCipher::UseHardwareAes(hardware);
        std::vector<uint8_t> buf = data;
        ASSERT_EQ(aes.Encrypt(buf.data(), buf.data(), static_cast<uint32_t>(buf.size()), mode), 0u);
        EXPECT_EQ(buf, sw);
        ASSERT_EQ(aes.Decrypt(buf.data(), buf.data(), static_cast<uint32_t>(buf.size()), mode), 0u);
        EXPECT_EQ(buf, data) << "in place " << hardware;
      }
      // The loop above ends on the portable path, so the switch is restored before the next mode
      // and for the tests that follow.
      CAesCipher::UseHardwareAes(true);
    }
  }
}

TEST(Aes, Refusals) {
  CAesCipher aes;
  uint8_t key[32] = {};
  uint8_t in[32] = {}, out[32];
  EXPECT_EQ(vq::ErrorKind(aes.SetKey(nullptr, 16)), 9u);
  EXPECT_EQ(vq::ErrorKind(aes.SetKey(key, 20)), 9u);
  EXPECT_FALSE(aes.IsKeySet());                               // a refused key leaves the flag as it was
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, out, 16, 0)), 5u);  // no key
  ASSERT_EQ(aes.SetKey(key, 32), 0u);
  EXPECT_EQ(aes.Rounds(), 14u);
  EXPECT_EQ(vq::ErrorKind(aes.SetKey(key, 20)), 9u);
  EXPECT_TRUE(aes.IsKeySet());
  EXPECT_EQ(aes.Rounds(), 14u);
  EXPECT_EQ(vq::ErrorModule(aes.SetKey(key, 20)), 6u);

  std::memset(out, 0x5A, sizeof(out));
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(nullptr, out, 16, 0)), 9u);
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, nullptr, 16, 0)), 9u);
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, out, 0, 0)), 9u);
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, out, 17, 0)), 9u);
  EXPECT_EQ(vq::ErrorKind(aes.Decrypt(in, out, 17, 1)), 9u);
  for (uint8_t b : out) EXPECT_EQ(b, 0x5A);  // untouched
  for (uint32_t mode : {1u, 2u, 3u}) {
    EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, out, 16, mode)), 5u) << mode;  // no IV
    EXPECT_EQ(vq::ErrorKind(aes.Decrypt(in, out, 16, mode)), 5u) << mode;
  }
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, out, 16, 4)), 5u);  // no counter
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, out, 16, 5)), 9u);  // no such mode
  aes.SetIV(in);
  EXPECT_EQ(aes.Encrypt(in, out, 16, 1), 0u);
  aes.SetIV(nullptr);  // clears the flag again
  EXPECT_EQ(vq::ErrorKind(aes.Encrypt(in, out, 16, 1)), 5u);
}

TEST(Aes, CounterIncrementsFromByteZeroAndWraps) {
  // The other thirteen bytes are zero. With byte 0 lowest this is 0x01FFFF, and adding one gives
  // 0x020000: two carries, then 2 in the third byte.
  uint8_t c[16] = {0xFF, 0xFF, 0x01};
  EXPECT_TRUE(CAesCipher::IncrementCounter(c));
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[2], 2);
  uint8_t all[16];
  std::memset(all, 0xFF, 16);
  // False reports that the carry ran out of the last byte. The counter has still been advanced, to
  // all zeros.
  EXPECT_FALSE(CAesCipher::IncrementCounter(all));
  for (uint8_t b : all) EXPECT_EQ(b, 0);

  // A counter of sixteen 0xFF bytes wraps to zeros inside one call: the
  // second block's key stream is E(0).
  CAesCipher aes;
  uint8_t key[16] = {1, 2, 3};
  ASSERT_EQ(aes.SetKey(key, 16), 0u);
  uint8_t ff[16];
  std::memset(ff, 0xFF, 16);
  aes.SetCounter(ff);
  // Encrypting zeros returns the bare key stream, since CTR XORs it with the input.
  uint8_t zeros[32] = {}, stream[32], e0[16];
  ASSERT_EQ(aes.Encrypt(zeros, stream, 32, CAesCipher::kCtr), 0u);
  uint8_t zero[16] = {};
  aes.EncryptBlock(zero, e0);
  // The first block used the all-ones counter, so the wrapped counter shows only in the second,
  // which starts at byte 16.
  EXPECT_EQ(std::memcmp(stream + 16, e0, 16), 0);
}

}  // namespace
