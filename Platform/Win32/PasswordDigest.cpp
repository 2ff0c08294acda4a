/*
 * Spells each UTF-16 unit as two bytes, low byte first whatever the machine's own order, so that
 * one password gives the same hex text everywhere.
 */
#include "Platform/Win32/PasswordDigest.h"

#include <openssl/evp.h>

#include <vector>

std::string VqPasswordDigest(const char16_t* text, size_t length) {
  std::vector<unsigned char> bytes;
  bytes.reserve(length * 2);
  // Null text hashes as no bytes, whatever length says.
  for (size_t i = 0; text != nullptr && i < length; ++i) {
    bytes.push_back(static_cast<unsigned char>(text[i] & 0xFF));
    bytes.push_back(static_cast<unsigned char>(text[i] >> 8));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &mdLen, EVP_sha256(), nullptr);
  // The password's bytes do not outlive the digest.
  volatile unsigned char* wipe = bytes.data();
  // Writing through a volatile pointer keeps these stores from being optimised away.
  for (size_t i = 0; i < bytes.size(); ++i) wipe[i] = 0;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < mdLen; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 0xF]);
  }
  return out;
}
