// The block codec: turns one block of at most 256 KB into the bytes stored in
// the image and back. Compression by type, then AES-CBC keyed by the image
// password.
//
// Compression types (the image's compression level):
//   0 none          1 FastLZ (level 1 below 65,536 bytes, level 2 above)
//   2, 4, 7 stored  3 LZ4
//   5 zlib level 1  9 zlib level 3
//   6 zstd level 1  8 zstd level 7
// Decompression takes the type recorded with the data; types without a
// decoder of their own (0, 2, 4, 7 and above 9) go to zlib.
//
// Encryption type 0 none, 1/2/3 AES-128/192/256. The key is MD5 of the
// password's UTF-16LE bytes laid twice in a row, cut to 8 x type + 8 bytes;
// one built-in IV serves every block. A stored piece is its encoded length
// rounded up to 16 when encryption is on; the rounding bytes are zeros.
//
// The object holds two 0x50000-byte work buffers and is used by one thread at
// a time; allocate it on the heap.
#pragma once

#include <cstdint>

#include "ExchangeBackup/ImageProc/AesCipher.h"
#include "ExchangeBackup/VQError.h"

class CDataFactory {
 public:
  static constexpr uint32_t kBlockSize = 0x40000;  // largest plain block
  static constexpr uint32_t kWorkSize = 0x50000;   // work buffers and callers' output buffers
  // The CBC initialisation vector of every block and the counter block that
  // nothing uses. Every image depends on these values.
  static const uint8_t kBuiltinIv[16];
  static const uint8_t kBuiltinCounter[16];

  CDataFactory() = default;
  CDataFactory(const CDataFactory&) = delete;
  CDataFactory& operator=(const CDataFactory&) = delete;

  void SetCompressType(uint8_t type) { m_compressType = type; }
  uint8_t GetCompressType() const { return m_compressType; }
  // Installs the key for type 1 to 3; type 0 installs nothing. Kind 9 for an
  // empty password or a type above 3.
  vq::ErrorCode SetEncryption(uint8_t type, const char16_t* password);
  uint8_t GetEncryptType() const { return m_encryptType; }

  bool IsCompressOn() const { return m_compressType > 0; }
  bool IsEncryptOn() const { return m_encryptType > 0; }
  // Rounded up to a multiple of 16 when encryption is on.
  uint32_t AlignLength(uint32_t length) const { return IsEncryptOn() ? (length + 15) & ~15u : length; }

  // Compresses by the codec's type into `output` (`*capacity` bytes). On
  // return `*capacity` is the output length; a length not below the input
  // length means the data stays as it is (nothing compressed). Kind 9 for a
  // null or empty argument.
  vq::ErrorCode Compress(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* capacity);
  // Decompresses data of compression type `type` into `output`, which holds
  // `*expected` bytes; the result must be exactly `*expected` bytes, else
  // kind 0xC.
  vq::ErrorCode Decompress(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* expected,
                           uint8_t type);
  // AES-CBC over `*length` bytes. A length that is not a multiple of 16 is
  // padded with zeros to the next one; `*length` becomes the stored length
  // and `output` must hold it. Kind 9 for bad arguments, 0xC for an AES failure.
  vq::ErrorCode Encrypt(const uint8_t* input, uint8_t* output, uint32_t* length);
  // AES-CBC decryption of `length` bytes (a multiple of 16).
  vq::ErrorCode Decrypt(const uint8_t* input, uint8_t* output, uint32_t length);

  // One section piece: compression when it makes the piece smaller, then
  // encryption. `output` must hold kWorkSize bytes. Reports the payload
  // length (compressed or plain, before rounding) and the stored length.
  vq::ErrorCode Encode(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t* payloadLength,
                       uint32_t* storedLength);
  // The reverse, given the payload length Encode reported and the plain
  // length and compression type recorded with the piece. `input` holds the
  // stored bytes; `output` receives `unencodedLength` bytes.
  vq::ErrorCode Decode(const uint8_t* input, uint32_t payloadLength, uint8_t* output, uint32_t unencodedLength,
                       uint8_t type);

 private:
  uint8_t m_compressType = 0;
  uint8_t m_encryptType = 0;
  CAesCipher m_aes;
  uint8_t m_compressBuffer[kWorkSize];
  uint8_t m_encryptBuffer[kWorkSize];
};
