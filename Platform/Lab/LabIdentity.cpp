#include "Platform/Lab/LabIdentity.h"

#include <openssl/evp.h>

#include <cstring>

#include "Platform/Lab/LabText.h"

namespace vq::lab {

namespace {

// A digest context of the calling thread, made once and used again for each
// digest: one made and freed for every digest takes a reference to the
// shared digest each time, which threads hashing at once wait on.
class Md5Context {
 public:
  Md5Context() : context_(EVP_MD_CTX_new()) {}
  ~Md5Context() { EVP_MD_CTX_free(context_); }
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;
  EVP_MD_CTX* get() const { return context_; }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

Md5Digest Md5(std::string_view bytes) {
  // Fetched once: a digest named anew on every call is looked up every time,
  // which costs more than hashing an entry id's path.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  const EVP_MD* const type = md5 ? md5 : EVP_md5();
  thread_local const Md5Context context;
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_MD_CTX* const ctx = context.get();
  if (!ctx || !EVP_DigestInit_ex2(ctx, type, nullptr) || !EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) ||
      !EVP_DigestFinal_ex(ctx, digest.data(), &length)) {
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, type, nullptr);
  }
  return digest;
}

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Positions of the 16 canonical bytes in the text form: Data1..Data3 are
// written most significant first but stored little-endian.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

bool Guid::Parse(std::u16string_view text, Guid* out) {
  if (text.size() == 38 && text.front() == u'{' && text.back() == u'}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  std::array<uint8_t, 16> written{};
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // The hyphens stand before the fifth, seventh, ninth and eleventh byte. With the length fixed
    // at 36 the last pair is read at 34 and 35, inside the text.
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      if (text[pos] != u'-') return false;
      ++pos;
    }
    const int high = HexValue(text[pos]);
    const int low = HexValue(text[pos + 1]);
    if (high < 0 || low < 0) return false;
    written[i] = static_cast<uint8_t>(high * 16 + low);
    pos += 2;
  }
  // Reached after the whole text has passed, so a failed parse leaves *out alone. Text starting
  // "00112233" is stored as 33 22 11 00.
  for (int i = 0; i < 16; ++i) out->bytes[kTextOrder[i]] = written[i];
  return true;
}

Guid Guid::FromName(std::string_view kind, std::u16string_view identity) {
  std::string input(kind);
  input += ':';
  input += ToUtf8(identity);
  const Md5Digest digest = Md5(input);
  std::array<uint8_t, 16> written{};
  std::memcpy(written.data(), digest.data(), 16);
  // Keeps the low half of the byte: AB becomes 3B, which prints as the start of the third group.
  written[6] = static_cast<uint8_t>((written[6] & 0x0F) | 0x30);  // version 3
  written[8] = static_cast<uint8_t>((written[8] & 0x3F) | 0x80);  // variant
  Guid guid;
  for (int i = 0; i < 16; ++i) guid.bytes[kTextOrder[i]] = written[i];
  return guid;
}

std::u16string Guid::ToString(bool braces) const {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string text;
  if (braces) text += u'{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    const uint8_t b = bytes[kTextOrder[i]];
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  if (braces) text += u'}';
  return text;
}

EntryId MakeEntryId(const Guid& mailbox, EntryKind kind, std::string_view relativePath) {
  EntryId id(kEntryIdSize, 0);
  std::memcpy(id.data() + 4, mailbox.bytes.data(), 16);
  const uint16_t k = static_cast<uint16_t>(kind);
  id[20] = static_cast<uint8_t>(k & 0xFF);
  id[21] = static_cast<uint8_t>(k >> 8);
  // The digest makes the id the same length for any path, but the path cannot be read back from
  // it; ParseEntryId returns just the mailbox and the kind.
  const Md5Digest digest = Md5(relativePath);
  std::memcpy(id.data() + 22, digest.data(), 16);
  return id;
}

InlineEntryId::InlineEntryId(const EntryId& id) : size_(static_cast<uint8_t>(std::min(id.size(), kEntryIdSize))) {
  std::copy(id.begin(), id.begin() + size_, bytes_.begin());
}

bool ParseEntryId(const EntryId& id, Guid* mailbox, EntryKind* kind) {
  if (id.size() != kEntryIdSize || id[0] != 0 || id[1] != 0 || id[2] != 0 || id[3] != 0) return false;
  const uint16_t k = static_cast<uint16_t>(id[20] | (id[21] << 8));
  if (k != 1 && k != 2) return false;
  if (mailbox) std::memcpy(mailbox->bytes.data(), id.data() + 4, 16);
  if (kind) *kind = static_cast<EntryKind>(k);
  return true;
}

}  // namespace vq::lab
