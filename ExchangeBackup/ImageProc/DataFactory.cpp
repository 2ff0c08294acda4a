#include "ExchangeBackup/ImageProc/DataFactory.h"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/Utility.h"
#include "Utility/FastLZ/FastLZ.h"

using vq::ErrorCode;

// Sixteen upper-case letters each, fixed for all builds: images written with
// one value are read only with the same value.
const uint8_t CDataFactory::kBuiltinIv[16] = {'Q', 'V', 'N', 'M', 'K', 'T', 'R', 'B',
                                              'H', 'W', 'Z', 'C', 'E', 'L', 'P', 'X'};
const uint8_t CDataFactory::kBuiltinCounter[16] = {'J', 'F', 'Y', 'S', 'G', 'U', 'O', 'D',
                                                   'A', 'I', 'R', 'K', 'T', 'M', 'W', 'B'};

namespace {

#define VQ_CODEC_FAIL(kind) VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, (kind)))
#define VQ_CODEC_ERR(kind) VQ_ERROR(vq::kModuleImage, (kind))

// Not compressed: the data stays as it is. The copy is made only where it
// fits; callers go by the length, which says "not smaller".
void KeepUncompressed(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t* capacity) {
  if (*capacity >= length) std::memcpy(output, input, length);
  *capacity = length;
}

// The zlib and zstd contexts of the calling thread, kept from block to block:
// setting one up allocates several hundred KB (mapped and unmapped again by
// the allocator each time), which costs more than compressing a small block.
// A context that is reset gives the same bytes as a fresh one.
struct ThreadCodecContexts {
  z_stream deflate{};
  int deflateLevel = -1;  // -1: not set up
  ZSTD_CCtx* zstd = nullptr;
  ~ThreadCodecContexts() {
    if (deflateLevel >= 0) deflateEnd(&deflate);
    if (zstd != nullptr) ZSTD_freeCCtx(zstd);
  }
};

ThreadCodecContexts& CodecContexts() {
  thread_local ThreadCodecContexts contexts;
  return contexts;
}

// compress2 on the thread's stream: Z_OK with *outLength set, else the
// zlib code (Z_BUF_ERROR when the output does not fit).
int DeflateBlock(const uint8_t* input, uint32_t inputLength, uint8_t* output, uLongf* outLength, int level) {
  ThreadCodecContexts& c = CodecContexts();
  if (c.deflateLevel != level) {
    if (c.deflateLevel >= 0) deflateEnd(&c.deflate);
    c.deflateLevel = -1;
    c.deflate = z_stream{};
    if (deflateInit(&c.deflate, level) != Z_OK) return Z_MEM_ERROR;
    c.deflateLevel = level;
  } else if (deflateReset(&c.deflate) != Z_OK) {
    return Z_STREAM_ERROR;
  }
  c.deflate.next_in = const_cast<Bytef*>(input);
  c.deflate.avail_in = inputLength;
  c.deflate.next_out = output;
  c.deflate.avail_out = static_cast<uInt>(*outLength);
  const int rc = deflate(&c.deflate, Z_FINISH);
  if (rc != Z_STREAM_END) return rc == Z_OK ? Z_BUF_ERROR : rc;
  *outLength = c.deflate.total_out;
  return Z_OK;
}

// ZSTD_compress on the thread's context.
size_t ZstdBlock(const uint8_t* input, uint32_t inputLength, uint8_t* output, size_t capacity, int level) {
  ThreadCodecContexts& c = CodecContexts();
  if (c.zstd == nullptr) c.zstd = ZSTD_createCCtx();
  if (c.zstd == nullptr) return ZSTD_compress(output, capacity, input, inputLength, level);
  return ZSTD_compressCCtx(c.zstd, output, capacity, input, inputLength, level);
}

}  // namespace

ErrorCode CDataFactory::SetEncryption(uint8_t type, const char16_t* password) {
  m_encryptType = type;
  if (type == 0) return 0;
  if (password == nullptr) return VQ_CODEC_FAIL(vq::kErrBadArgument);
  // The limit of 64 characters matches the 128-byte buffer at two bytes each. Changing it would
  // also change the key of every longer password, and with it the ability to read existing images.
  size_t n = vq::WideLength(password, 64);
  uint8_t bytes[128];
  vq::StoreWide(bytes, password, n);
  uint8_t material[32];
  ErrorCode rc = CalcMd5(bytes, static_cast<uint32_t>(2 * n), material);
  std::memset(bytes, 0, sizeof(bytes));
  if (rc != 0) return rc;
  std::memcpy(material + 16, material, 16);
  // Types 1, 2 and 3 take 16, 24 and 32 bytes, which is why the 16 digest bytes were doubled: type
  // 2 uses the digest and its first 8 bytes again.
  rc = m_aes.SetKey(material, 8u * type + 8u);
  std::memset(material, 0, sizeof(material));
  if (rc != 0) return VQ_CODEC_FAIL(vq::kErrBadArgument);
  m_aes.SetIV(kBuiltinIv);
  m_aes.SetCounter(kBuiltinCounter);
  return 0;
}

ErrorCode CDataFactory::Compress(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* capacity) {
  if (input == nullptr || inputLength == 0 || output == nullptr || capacity == nullptr || *capacity == 0)
    return VQ_CODEC_FAIL(vq::kErrBadArgument);
  const int cap = *capacity > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(*capacity);
  const int len = inputLength > 0x7FFFFFFFu ? 0 : static_cast<int>(inputLength);
  switch (m_compressType) {
    case 1: {
      int n = fastlz::Compress(input, len, output, cap);
      if (n <= 0)
        KeepUncompressed(input, inputLength, output, capacity);
      else
        *capacity = static_cast<uint32_t>(n);
      return 0;
    }
    case 3: {
      int n = len > 0 ? LZ4_compress_default(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(output), len,
                                             cap)
                      : 0;
      if (n <= 0)
        KeepUncompressed(input, inputLength, output, capacity);
      else
        *capacity = static_cast<uint32_t>(n);
      return 0;
    }
    case 5:
    case 9: {
      uLongf out = *capacity;
      if (DeflateBlock(input, inputLength, output, &out, m_compressType == 5 ? 1 : 3) != Z_OK || out == 0)
        KeepUncompressed(input, inputLength, output, capacity);
      else
        *capacity = static_cast<uint32_t>(out);
      return 0;
    }
    case 6:
    case 8: {
      size_t n = ZstdBlock(input, inputLength, output, *capacity, m_compressType == 6 ? 1 : 7);
      if (ZSTD_isError(n) || n == 0)
        KeepUncompressed(input, inputLength, output, capacity);
      else
        *capacity = static_cast<uint32_t>(n);
      return 0;
    }
    default:
      *capacity = inputLength;  // nothing written
      return 0;
  }
}

// The recorded plain length serves both as the output limit and as the final check. After a
// failure `*expected` is not uniform: the FastLZ and LZ4 cases have already overwritten it, while
// zstd and zlib leave it as it was.
ErrorCode CDataFactory::Decompress(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* expected,
                                   uint8_t type) {
  if (input == nullptr || inputLength == 0 || output == nullptr || expected == nullptr || *expected == 0)
    return VQ_CODEC_FAIL(vq::kErrBadArgument);
  const uint32_t want = *expected;
  // FastLZ and LZ4 decode into at most one block; never past the caller's length.
  const int limit = static_cast<int>(want < kBlockSize ? want : kBlockSize);
  const int len = inputLength > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(inputLength);
  switch (type) {
    case 1: {
      int n = fastlz::Decompress(input, len, output, limit);
      *expected = n > 0 ? static_cast<uint32_t>(n) : 0;
      if (*expected != want) return VQ_CODEC_FAIL(vq::kErrCodec);
      return 0;
    }
    case 3: {
      int n = LZ4_decompress_safe(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(output), len, limit);
      *expected = n > 0 ? static_cast<uint32_t>(n) : 0;
      if (*expected != want) return VQ_CODEC_ERR(vq::kErrCodec);
      return 0;
    }
    case 6:
    case 8: {
      size_t n = ZSTD_decompress(output, want, input, inputLength);
      if (ZSTD_isError(n) || n != want) return VQ_CODEC_ERR(vq::kErrCodec);
      *expected = static_cast<uint32_t>(n);
      return 0;
    }
    default: {
      uLongf out = want;
      // Data that expands beyond `want` makes uncompress fail, and data that ends early is caught
      // by the length comparison.
      if (uncompress(output, &out, input, inputLength) != Z_OK || out != want) return VQ_CODEC_FAIL(vq::kErrCodec);
      *expected = static_cast<uint32_t>(out);
      return 0;
    }
  }
}

ErrorCode CDataFactory::Encrypt(const uint8_t* input, uint8_t* output, uint32_t* length) {
  if (input == nullptr || output == nullptr || length == nullptr || *length == 0)
    return VQ_CODEC_FAIL(vq::kErrBadArgument);
  const uint32_t whole = *length & ~15u;
  const uint32_t tail = *length - whole;
  if (whole != 0 && m_aes.Encrypt(input, output, whole, CAesCipher::kCbc) != 0) return VQ_CODEC_FAIL(vq::kErrCodec);
  if (tail != 0) {
    // The last block: the remaining bytes and zeros, chained to the block
    // before it (or to the IV), through one ECB step. This is CBC over the
    // zero-padded data without copying the whole input.
    uint8_t last[16] = {};
    std::memcpy(last, input + whole, tail);
    CAesCipher::XorBlock(last, whole != 0 ? output + whole - 16 : kBuiltinIv);
    if (m_aes.Encrypt(last, output + whole, 16, CAesCipher::kEcb) != 0) return VQ_CODEC_FAIL(vq::kErrCodec);
  }
  *length = whole + (tail != 0 ? 16 : 0);
  return 0;
}

ErrorCode CDataFactory::Decrypt(const uint8_t* input, uint8_t* output, uint32_t length) {
  if (input == nullptr || output == nullptr || length == 0) return VQ_CODEC_FAIL(vq::kErrBadArgument);
  if (m_aes.Decrypt(input, output, length, CAesCipher::kCbc) != 0) return VQ_CODEC_FAIL(vq::kErrCodec);
  return 0;
}

// With encryption on, 1000 bytes that compress to 300 give payload 300 and stored 304; if they do
// not shrink, the lengths are 1000 and 1008.
ErrorCode CDataFactory::Encode(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t* payloadLength,
                               uint32_t* storedLength) {
  if (input == nullptr || length == 0 || length > kBlockSize || output == nullptr || payloadLength == nullptr ||
      storedLength == nullptr)
    return VQ_CODEC_FAIL(vq::kErrBadArgument);
  const uint8_t* data = input;
  uint32_t size = length;
  uint32_t payload = length;
  if (IsCompressOn()) {
    uint32_t capacity = kWorkSize;
    ErrorCode rc = Compress(data, size, m_compressBuffer, &capacity);
    VQ_RETURN_IF_FAILED(rc);
    // The test must stay strict: Decode takes a payload as long as the plain piece for
    // uncompressed data.
    if (capacity < size) {
      data = m_compressBuffer;
      size = payload = capacity;
    }
  }
  if (IsEncryptOn()) {
    ErrorCode rc = Encrypt(data, m_encryptBuffer, &size);
    VQ_RETURN_IF_FAILED(rc);
    data = m_encryptBuffer;
  }
  std::memcpy(output, data, size);
  *payloadLength = payload;
  *storedLength = size;
  return 0;
}

ErrorCode CDataFactory::Decode(const uint8_t* input, uint32_t payloadLength, uint8_t* output, uint32_t unencodedLength,
                               uint8_t type) {
  if (input == nullptr || output == nullptr || payloadLength == 0 || unencodedLength == 0)
    return VQ_CODEC_FAIL(vq::kErrBadArgument);
  // Lengths come from stored records: beyond the work buffers they cannot be
  // a piece of this codec.
  if (payloadLength > kWorkSize - 16 || unencodedLength > kWorkSize) return VQ_CODEC_FAIL(vq::kErrCodec);
  const uint8_t* data = input;
  if (IsEncryptOn()) {
    ErrorCode rc = Decrypt(input, m_encryptBuffer, AlignLength(payloadLength));
    VQ_RETURN_IF_FAILED(rc);
    data = m_encryptBuffer;
  }
  if (payloadLength < unencodedLength) {
    // A payload shorter than the plain piece holds compressed data; without a
    // compression type there is nothing that could give the plain bytes.
    if (type == 0) return VQ_CODEC_FAIL(vq::kErrCodec);
    uint32_t expected = unencodedLength;
    ErrorCode rc = Decompress(data, payloadLength, m_compressBuffer, &expected, type);
    VQ_RETURN_IF_FAILED(rc);
    data = m_compressBuffer;
  }
  std::memcpy(output, data, unencodedLength);
  return 0;
}
