#include "Platform/Win32/WideText.h"

#include <cstring>

size_t VqWcsLen(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t VqWcsNLen(const char16_t* s, size_t max) {
  if (!s) return 0;
  // The bound is tested before the unit is read, so text without a terminator is fine as long as
  // max units are readable.
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

size_t VqWcsCopyN(char16_t* dst, size_t capacity, const char16_t* src, size_t count) {
  if (!dst || capacity == 0) return 0;
  size_t n = VqWcsNLen(src, count);
  // Leaves room for the terminator: with capacity 4, "hello" is stored as "hel" and 3 is returned.
  if (n > capacity - 1) n = capacity - 1;
  // memmove allows source and target to overlap. A null src has length 0 and is never passed on.
  if (n) std::memmove(dst, src, n * sizeof(char16_t));
  dst[n] = 0;
  return n;
}

size_t VqWcsCopy(char16_t* dst, size_t capacity, const char16_t* src) {
  return VqWcsCopyN(dst, capacity, src, static_cast<size_t>(-1));
}

size_t VqWcsAppend(char16_t* dst, size_t capacity, const char16_t* src) {
  if (!dst || capacity == 0) return 0;
  size_t have = VqWcsNLen(dst, capacity);
  if (have >= capacity) {  // not terminated inside the buffer: terminate it
    dst[capacity - 1] = 0;
    return capacity - 1;
  }
  // The remaining capacity still includes the terminator: with "abc" in a buffer of 8, 5 is passed
  // on and up to 4 units are added. The sum is the new total length.
  return have + VqWcsCopy(dst + have, capacity - have, src);
}

size_t VqStrCopy(char* dst, size_t capacity, const char* src) {
  if (!dst || capacity == 0) return 0;
  // Bounding the scan by capacity - 1 measures and truncates in one step.
  size_t n = src ? strnlen(src, capacity - 1) : 0;
  if (n) std::memmove(dst, src, n);
  dst[n] = 0;
  return n;
}

size_t VqStrAppend(char* dst, size_t capacity, const char* src) {
  if (!dst || capacity == 0) return 0;
  size_t have = strnlen(dst, capacity);
  if (have >= capacity) {
    dst[capacity - 1] = 0;
    return capacity - 1;
  }
  return have + VqStrCopy(dst + have, capacity - have, src);
}

char16_t VqWcharToUpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

namespace {
const char16_t kEmpty[1] = {0};
inline const char16_t* OrEmpty(const char16_t* s) { return s ? s : kEmpty; }

// Shared by the four wide comparisons. Folding goes to lower case, which affects the order too:
// '_' (0x5F) sorts before 'A', because 'A' is compared as 'a' (0x61).
template <bool kFold>
int Compare(const char16_t* a, const char16_t* b, size_t n) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  for (size_t i = 0; i < n; ++i) {
    char16_t ca = kFold ? VqWcharToLowerAscii(a[i]) : a[i];
    char16_t cb = kFold ? VqWcharToLowerAscii(b[i]) : b[i];
    // Tested before the end check, so a text that is a prefix of the other compares its 0 against
    // a unit and sorts first. When both units are equal and 0, both texts have ended.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}
}  // namespace

int VqWcsCmp(const char16_t* a, const char16_t* b) { return Compare<false>(a, b, static_cast<size_t>(-1)); }
int VqWcsNCmp(const char16_t* a, const char16_t* b, size_t n) { return Compare<false>(a, b, n); }
int VqWcsICmp(const char16_t* a, const char16_t* b) { return Compare<true>(a, b, static_cast<size_t>(-1)); }
int VqWcsNICmp(const char16_t* a, const char16_t* b, size_t n) { return Compare<true>(a, b, n); }

int VqStrICmp(const char* a, const char* b) {
  a = a ? a : "";
  b = b ? b : "";
  for (;; ++a, ++b) {
    // Unsigned bytes make the UTF-8 bytes from 0x80 up sort after ASCII, whatever the sign of
    // char.
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

const char16_t* VqWcsChr(const char16_t* s, char16_t c) {
  if (!s) return nullptr;
  for (;; ++s) {
    // The match is tested before the end, so searching for 0 returns the terminator's position;
    // VqWcsRChr does the same.
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

const char16_t* VqWcsRChr(const char16_t* s, char16_t c) {
  if (!s) return nullptr;
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}

const char16_t* VqWcsStr(const char16_t* s, const char16_t* needle) {
  if (!s) return nullptr;
  size_t n = VqWcsLen(needle);
  if (n == 0) return s;
  for (; *s; ++s) {
    // The comparison stops at the first difference, and the terminator of s is one, so a needle
    // longer than the rest is not read for past the end of s.
    if (*s == needle[0] && VqWcsNCmp(s, needle, n) == 0) return s;
  }
  return nullptr;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 at p (end e); advances p by at least 1.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* e) {
  unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    if (p >= e || (*p & 0xC0) != 0x80) return kReplacement;  // continuation missing; keep p there
    cp = (cp << 6) | (*p++ & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Decodes one code point from UTF-16 at p (end e); advances p by 1 or 2.
char32_t DecodeUtf16(const char16_t*& p, const char16_t* e) {
  char16_t c = *p++;
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && p < e && *p >= 0xDC00 && *p <= 0xDFFF) {
    // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (*p - 0xDC00);
    ++p;
    return cp;
  }
  // A lone surrogate uses up one unit only, so the unit after it is decoded on its own.
  return kReplacement;
}

// These two counts must agree with what PutUtf16 and PutUtf8 write, as callers use them to append
// and to check room.
size_t Utf16Units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }
size_t Utf8Units(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

void PutUtf16(char32_t cp, char16_t* out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    // Reverses DecodeUtf16: 0x1F600 leaves 0xF600, whose high bits 0x3D give D83D and low bits
    // 0x200 give DE00.
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out[0] = static_cast<char16_t>(cp);
  }
}

void PutUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string VqUtf8ToWide(std::string_view utf8) {
  // A code point never takes more UTF-16 units than UTF-8 bytes.
  std::u16string out(utf8.size(), u'\0');
  char16_t* o = out.data();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* e = p + utf8.size();
  while (p < e) {
    if (*p < 0x80) {
      *o++ = *p++;
      continue;
    }
    char32_t cp = DecodeUtf8(p, e);
    PutUtf16(cp, o);
    o += Utf16Units(cp);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string VqWideToUtf8(std::u16string_view wide) {
  std::string out;
  // Only a starting size: one unit can become three bytes, and the string then grows.
  out.reserve(wide.size());
  const char16_t* p = wide.data();
  const char16_t* e = p + wide.size();
  char bytes[4];
  while (p < e) {
    char32_t cp = DecodeUtf16(p, e);
    PutUtf8(cp, bytes);
    out.append(bytes, Utf8Units(cp));
  }
  return out;
}

size_t VqUtf8ToWideBuf(const char* utf8, char16_t* dst, size_t capacity) {
  if (!dst || capacity == 0) return 0;
  size_t n = 0;
  if (utf8) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* e = p + std::strlen(utf8);
    while (p < e) {
      char32_t cp = DecodeUtf8(p, e);
      size_t units = Utf16Units(cp);
      // Checked before writing, so a character goes in whole or not at all. With capacity 3, "a"
      // followed by U+1F600 would need 3 units where 2 are free for text, so only "a" is stored.
      if (n + units > capacity - 1) break;
      PutUtf16(cp, dst + n);
      n += units;
    }
  }
  dst[n] = 0;
  return n;
}

size_t VqWideToUtf8Buf(const char16_t* wide, char* dst, size_t capacity) {
  if (!dst || capacity == 0) return 0;
  size_t n = 0;
  if (wide) {
    const char16_t* p = wide;
    const char16_t* e = p + VqWcsLen(wide);
    while (p < e) {
      char32_t cp = DecodeUtf16(p, e);
      size_t units = Utf8Units(cp);
      // Stops at the first character that does not fit instead of trying shorter ones after it, so
      // the result is a prefix of the full conversion.
      if (n + units > capacity - 1) break;
      PutUtf8(cp, dst + n);
      n += units;
    }
  }
  dst[n] = 0;
  return n;
}
