// Prints the throughput of the image engine's hot-path primitives over 256 KB
// blocks of mail data: every compression type (and its decoding) on plain
// text, HTML and already-compressed attachments, AES-CBC for each key size
// against OpenSSL's AES-CBC, CRC-64 against the plain byte table, and the
// whole encode step (compression and encryption) of a block.
//
// Usage: bench_codec [seconds per figure, default 0.3]
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/AesCipher.h"
#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 0x40000 is 262,144 bytes, or 16,384 AES blocks of 16 bytes. Being a multiple of 16, it lets the
// CBC runs below work with padding off.
constexpr size_t kBlock = 0x40000;
// The least time a figure is measured for; main may replace it before the first measurement.
double g_seconds = 0.3;

// MB/s (10^6 bytes) of `bytesPerRun` processed by `run`, repeated for at
// least g_seconds.
double Throughput(size_t bytesPerRun, const std::function<void()>& run) {
  using clock = std::chrono::steady_clock;
  run();  // warm-up
  size_t runs = 0;
  auto start = clock::now();
  double elapsed = 0;
  // The clock is read after a run, so at least one run is counted however small g_seconds is, and
  // the last run may overshoot the limit by its own length. Both count, because the division uses
  // the real elapsed time.
  do {
    run();
    ++runs;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < g_seconds);
  // For example, 1200 runs of 262,144 bytes in 0.3 s give 262144 * 1200 / 0.3 / 1e6, about 1049
  // MB/s.
  return static_cast<double>(bytesPerRun) * static_cast<double>(runs) / elapsed / 1e6;
}

// Mail bodies: headers, greetings, sentences, quoted replies, signatures.
Bytes PlainText(uint32_t seed) {
  static const char* words[] = {
      "the",    "meeting", "budget",   "quarter", "please",   "review",  "attached", "report",   "customer",
      "order",  "invoice", "shipment", "delay",   "update",   "project", "team",     "schedule", "Monday",
      "Friday", "thanks",  "regards",  "we",      "will",     "need",    "to",       "and",      "for",
      "with",   "on",      "of",       "a",       "is",       "are",     "have",     "this",     "that",
      "can",    "you",     "our",      "new",     "contract", "draft",   "approval", "sales"};
  std::mt19937 rng(seed);
  std::string s;
  int mail = 0;
  while (s.size() < kBlock) {
    s += "From: user" + std::to_string(rng() % 500) + "@example.com\r\nTo: team" + std::to_string(rng() % 40) +
         "@example.com\r\nSubject: RE: " + words[rng() % 44] + " " + words[rng() % 44] + "\r\nDate: Mon, " +
         std::to_string(1 + rng() % 28) + " Mar 2024 1" + std::to_string(rng() % 10) + ":0" +
         std::to_string(rng() % 10) + ":00 +0100\r\n\r\nHi " + words[rng() % 44] + ",\r\n\r\n";
    int sentences = 3 + static_cast<int>(rng() % 12);
    for (int i = 0; i < sentences; ++i) {
      std::string line = (rng() % 4 == 0) ? "> " : "";
      int n = 6 + static_cast<int>(rng() % 14);
      for (int w = 0; w < n; ++w) {
        std::string word = words[rng() % 44];
        if (w == 0) word[0] = static_cast<char>(toupper(word[0]));
        line += word + (w + 1 < n ? " " : ". ");
      }
      s += line + (rng() % 3 == 0 ? "\r\n" : "");
    }
    s += "\r\n\r\nBest regards,\r\nEmployee " + std::to_string(mail++ % 300) +
         "\r\nExample Corp. | Phone +1 555 0100\r\n\r\n";
  }
  return Bytes(s.begin(), s.begin() + kBlock);
}

Bytes Html(uint32_t seed) {
  Bytes text = PlainText(seed);
  std::mt19937 rng(seed);
  std::string s =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><style>"
      "p.MsoNormal{margin:0cm;font-size:11.0pt;font-family:\"Calibri\",sans-serif;}</style></head><body "
      "lang=\"EN-US\">";
  size_t pos = 0;
  while (s.size() < kBlock) {
    size_t n = 40 + rng() % 200;
    if (pos + n > text.size()) pos = 0;
    std::string para(text.begin() + static_cast<long>(pos), text.begin() + static_cast<long>(pos + n));
    pos += n;
    switch (rng() % 4) {
      case 0:
        s += "<p class=\"MsoNormal\"><span style=\"font-size:10.5pt;color:#1F497D\">" + para + "</span></p>\r\n";
        break;
      case 1:
        s += "<table border=\"0\" cellpadding=\"0\"><tr><td style=\"padding:.75pt\"><b>" + para +
             "</b></td></tr></table>\r\n";
        break;
      case 2:
        s += "<div><a href=\"https://intranet.example.com/docs/" + std::to_string(rng() % 9999) + "\">" + para +
             "</a></div>\r\n";
        break;
      default: s += "<p class=\"MsoNormal\">" + para + "<o:p>&nbsp;</o:p></p>\r\n";
    }
  }
  return Bytes(s.begin(), s.begin() + kBlock);
}

// An attachment that is already compressed (a zip, a picture): deflated text
// followed by more of it until the block is full.
Bytes Compressed(uint32_t seed) {
  Bytes out;
  uint32_t s = seed;
  // The seed moves on with each pass, so the deflated pieces differ; a repeated piece would give
  // the codecs a long match that real attachments lack.
  while (out.size() < kBlock) {
    Bytes text = PlainText(s++);
    // n goes in as the room in z, which compressBound makes enough for the worst case, and comes
    // back as the deflated length; only that many bytes are appended.
    uLongf n = compressBound(text.size());
    Bytes z(n);
    compress2(z.data(), &n, text.data(), text.size(), 9);
    out.insert(out.end(), z.begin(), z.begin() + static_cast<long>(n));
  }
  // This may cut the last zlib stream in the middle, which does no harm because nothing here
  // inflates it.
  out.resize(kBlock);
  return out;
}

double OpenSslCbc(int keyBits, const Bytes& data, Bytes* out) {
  const EVP_CIPHER* cipher = keyBits == 128   ? EVP_aes_128_cbc()
                             : keyBits == 192 ? EVP_aes_192_cbc()
                                              : EVP_aes_256_cbc();
  uint8_t key[32] = {1, 2, 3, 4}, iv[16] = {5, 6, 7};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  double mbs = Throughput(data.size(), [&] {
    int n = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out->data(), &n, data.data(), static_cast<int>(data.size()));
  });
  EVP_CIPHER_CTX_free(ctx);
  return mbs;
}

double OpenSslCbcDecrypt(int keyBits, const Bytes& data, Bytes* out) {
  const EVP_CIPHER* cipher = keyBits == 128   ? EVP_aes_128_cbc()
                             : keyBits == 192 ? EVP_aes_192_cbc()
                                              : EVP_aes_256_cbc();
  uint8_t key[32] = {1, 2, 3, 4}, iv[16] = {5, 6, 7};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  double mbs = Throughput(data.size(), [&] {
    int n = 0;
    EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out->data(), &n, data.data(), static_cast<int>(data.size()));
  });
  EVP_CIPHER_CTX_free(ctx);
  return mbs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_seconds = std::atof(argv[1]) > 0 ? std::atof(argv[1]) : g_seconds;
  struct Kind {
    const char* name;
    Bytes data;
  } kinds[] = {{"text", PlainText(1)}, {"html", Html(2)}, {"attachment", Compressed(3)}};
  std::printf("Block codec over 256 KB blocks (MB/s = 10^6 bytes per second; %.2f s per figure)\n", g_seconds);
  std::printf("processor: AES instructions %s, carry-less multiply %s\n\n", CAesCipher::HasHardwareAes() ? "yes" : "no",
              vq::Crc64HasClmul() ? "yes" : "no");

  std::printf("Compression (compress MB/s | decode MB/s | stored/plain)\n");
  std::printf("%-24s", "type");
  for (const auto& k : kinds) std::printf("| %-32s", k.name);
  std::printf("\n");
  const char* typeNames[10] = {"0 none",         "1 FastLZ",       "2 stored", "3 LZ4",          "4 stored",
                               "5 zlib level 1", "6 zstd level 1", "7 stored", "8 zstd level 7", "9 zlib level 3"};
  Bytes work(CDataFactory::kWorkSize), back(CDataFactory::kWorkSize);
  auto codec = std::make_unique<CDataFactory>();
  for (uint8_t type = 1; type < 10; ++type) {
    if (type == 2 || type == 4 || type == 7) continue;  // stored, as type 0
    codec->SetCompressType(type);
    std::printf("%-24s", typeNames[type]);
    for (const auto& k : kinds) {
      uint32_t size = 0;
      double c = Throughput(kBlock, [&] {
        size = CDataFactory::kWorkSize;
        codec->Compress(k.data.data(), kBlock, work.data(), &size);
      });
      double d = 0;
      if (size < kBlock) {
        d = Throughput(kBlock, [&] {
          uint32_t expected = kBlock;
          codec->Decompress(work.data(), size, back.data(), &expected, type);
        });
      }
      char cell[64];
      if (size < kBlock)
        std::snprintf(cell, sizeof(cell), "%8.0f | %8.0f | %5.3f", c, d, static_cast<double>(size) / kBlock);
      else
        std::snprintf(cell, sizeof(cell), "%8.0f |        - | 1.000", c);
      std::printf("| %-32s", cell);
    }
    std::printf("\n");
  }

  std::printf("\nAES-CBC over one block (MB/s; ratio = ours / OpenSSL)\n");
  std::printf("%-10s %12s %12s %12s %8s | %12s %12s %8s\n", "key", "encrypt", "portable", "OpenSSL", "ratio", "decrypt",
              "OpenSSL", "ratio");
  const Bytes& plain = kinds[0].data;
  Bytes cipherText(kBlock);
  for (int bits : {128, 192, 256}) {
    CAesCipher aes;
    uint8_t key[32] = {9, 8, 7};
    aes.SetKey(key, static_cast<uint32_t>(bits / 8));
    aes.SetIV(CDataFactory::kBuiltinIv);
    CAesCipher::UseHardwareAes(true);
    double enc = Throughput(kBlock, [&] { aes.Encrypt(plain.data(), cipherText.data(), kBlock, CAesCipher::kCbc); });
    double dec = Throughput(kBlock, [&] { aes.Decrypt(cipherText.data(), back.data(), kBlock, CAesCipher::kCbc); });
    CAesCipher::UseHardwareAes(false);
    double portable =
        Throughput(kBlock, [&] { aes.Encrypt(plain.data(), cipherText.data(), kBlock, CAesCipher::kCbc); });
    CAesCipher::UseHardwareAes(true);
    double ossl = OpenSslCbc(bits, plain, &work);
    double osslDec = OpenSslCbcDecrypt(bits, cipherText, &work);
    std::printf("AES-%-6d %12.0f %12.0f %12.0f %8.2f | %12.0f %12.0f %8.2f\n", bits, enc, portable, ossl, enc / ossl,
                dec, osslDec, dec / osslDec);
  }

  std::printf("\nCRC-64 over one block (MB/s; ratio = ours / byte table)\n");
  uint64_t sink = 0;
  double table = Throughput(kBlock, [&] { sink ^= vq::Crc64Bytewise(vq::kCrc64Init, plain.data(), kBlock); });
  double slicing = Throughput(kBlock, [&] { sink ^= vq::Crc64Slicing(vq::kCrc64Init, plain.data(), kBlock); });
  double fast = Throughput(kBlock, [&] {
    uint64_t v = 0;
    Crc64Block(plain.data(), kBlock, &v);
    sink ^= v;
  });
  std::printf("%-28s %10.0f\n", "byte table (reference)", table);
  std::printf("%-28s %10.0f  ratio %6.2f\n", "slicing-by-16", slicing, slicing / table);
  std::printf("%-28s %10.0f  ratio %6.2f%s\n", "Crc64Block (fastest path)", fast, fast / table,
              vq::Crc64HasClmul() ? "  (carry-less multiply)" : "");

  std::printf("\nWhole encode step of one block: CRC-64, compression, AES-256 (MB/s of plain data)\n");
  std::printf("%-24s", "type");
  for (const auto& k : kinds) std::printf("| %-12s", k.name);
  std::printf("\n");
  for (uint8_t type : {0, 1, 3, 5, 6, 8, 9}) {
    auto f = std::make_unique<CDataFactory>();
    f->SetCompressType(type);
    f->SetEncryption(3, u"benchmark password");
    std::printf("%-24s", typeNames[type]);
    for (const auto& k : kinds) {
      double mbs = Throughput(kBlock, [&] {
        uint32_t payload = 0, stored = 0;
        f->Encode(k.data.data(), kBlock, work.data(), &payload, &stored);
        uint64_t crc = 0;
        Crc64Block(k.data.data(), kBlock, &crc);  // each block's check value
        sink ^= crc;
      });
      std::printf("| %12.0f", mbs);
    }
    std::printf("\n");
  }
  std::printf("\n(check value %llx)\n", static_cast<unsigned long long>(sink & 0xFF));
  return 0;
}
