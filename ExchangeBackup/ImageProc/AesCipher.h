// AES (FIPS-197, 16-byte blocks) with 128-, 192- and 256-bit keys and the
// modes ECB, CBC, CFB, OFB and CTR.
//
// Round keys are 32-bit words read big-endian from the key bytes; the
// decryption round keys are the encryption round keys in reverse round order
// with InvMixColumns applied to all but the first and the last (the
// equivalent inverse cipher). Every call of Encrypt or Decrypt starts from the
// stored IV and counter: the chaining value reached at the end of a call is
// not kept, so equal calls give equal output. Input and output may be the
// same buffer.
//
// The processor's AES instructions are used where present; the portable
// table code gives the same bits everywhere else.
#pragma once

#include <cstdint>

#include "ExchangeBackup/VQError.h"

class CAesCipher {
 public:
  enum Mode : uint32_t { kEcb = 0, kCbc = 1, kCfb = 2, kOfb = 3, kCtr = 4 };

  CAesCipher();

  // Kind 9 for a null key or a length other than 16, 24 or 32 (the key-set
  // flag stays as it was).
  vq::ErrorCode SetKey(const uint8_t* key, uint32_t keyLength);
  // Copies the 16 bytes and sets the flag; null clears the flag.
  void SetIV(const uint8_t* iv);
  void SetCounter(const uint8_t* counter);

  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;

  // Checks in this order: input and output (kind 9), key (kind 5), length
  // non-zero and a multiple of 16 (kind 9), the IV for CBC, CFB and OFB and
  // the counter for CTR (kind 5). Module id 6.
  vq::ErrorCode Encrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) const;
  vq::ErrorCode Decrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) const;

  // a ^= b over 16 bytes.
  static void XorBlock(uint8_t* a, const uint8_t* b);
  // Adds 1 with byte 0 least significant; false when all 16 bytes wrapped.
  static bool IncrementCounter(uint8_t* counter);

  bool IsKeySet() const { return m_keySet != 0; }
  uint32_t Rounds() const { return m_rounds; }
  uint32_t KeyLength() const { return m_keyLength; }

  // Whether the processor's AES instructions are present, and whether they
  // are used (process-wide; tests and benchmarks turn them off to run the
  // portable code).
  static bool HasHardwareAes();
  static void UseHardwareAes(bool use);
  static bool UsingHardwareAes();

 private:
  vq::ErrorCode CheckCall(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) const;
  void EncryptPortable(const uint8_t* in, uint8_t* out) const;
  void DecryptPortable(const uint8_t* in, uint8_t* out) const;

  uint8_t m_keySet = 0;
  uint32_t m_encKeys[60] = {};
  uint32_t m_decKeys[60] = {};
  uint32_t m_keyLength = 0;
  uint32_t m_rounds = 0;
  uint8_t m_ivSet = 0;
  uint8_t m_iv[16] = {};
  uint8_t m_counterSet = 0;
  uint8_t m_counter[16] = {};
};
