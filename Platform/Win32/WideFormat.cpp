#include "Platform/Win32/WideFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Platform/Win32/WideText.h"

namespace {

// How an argument is taken from the list.
enum class ArgKind {
  kNone,
  kInt32,
  kInt64,
  kIntPtr,
  kShort,
  kChar,
  kDouble,
  kWideStr,
  kNarrowStr,
  kWideChar,
  kNarrowChar,
  kPointer,
  kSkipPointer
};

struct Conversion {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  bool widthStar = false, precStar = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: for the value zero "%d" prints 0 and
  // "%.0d" prints nothing.
  int precision = -1;
  char conv = 0;  // the conversion letter, 0 when unknown
  // Stays kNone when the conversion itself reads no argument, as with "%%" or an unknown letter;
  // conv then tells the two apart.
  ArgKind kind = ArgKind::kNone;
};

template <typename Ch>
bool IsDigit(Ch c) {
  return c >= '0' && c <= '9';
}

// Parses the conversion after a '%' at p (p points just after the '%').
// Returns the position after the conversion; s.conv is 0 when the
// conversion is not one of ours.
template <typename Ch>
const Ch* ParseConversion(const Ch* p, bool wideFormat, Conversion& s) {
  for (;; ++p) {
    if (*p == '-')
      s.left = true;
    else if (*p == '+')
      s.plus = true;
    else if (*p == ' ')
      s.space = true;
    else if (*p == '0')
      s.zero = true;
    else if (*p == '#')
      s.alt = true;
    else
      break;
  }
  if (*p == '*') {
    s.widthStar = true;
    ++p;
  } else {
    while (IsDigit(*p)) {
      if (s.width < 100000) s.width = s.width * 10 + (*p - '0');
      ++p;
    }
  }
  if (*p == '.') {
    ++p;
    s.precision = 0;
    if (*p == '*') {
      s.precStar = true;
      ++p;
    } else {
      while (IsDigit(*p)) {
        if (s.precision < 100000) s.precision = s.precision * 10 + (*p - '0');
        ++p;
      }
    }
  }
  // Size: 0 default, 'h' short, 'H' char, 'l' 32-bit / wide, 'q' 64-bit, 'p' pointer-sized.
  char size = 0;
  if (*p == 'h') {
    ++p;
    size = 'h';
    if (*p == 'h') {
      ++p;
      size = 'H';
    }
  } else if (*p == 'l') {
    ++p;
    size = 'l';
    if (*p == 'l') {
      ++p;
      size = 'q';
    }
  } else if (*p == 'w') {
    ++p;
    size = 'l';
  } else if (*p == 'I') {
    if (p[1] == '6' && p[2] == '4') {
      p += 3;
      size = 'q';
    } else if (p[1] == '3' && p[2] == '2') {
      p += 3;
      size = 0;
    } else {
      ++p;
      size = 'p';
    }
  } else if (*p == 'z' || *p == 't') {
    ++p;
    size = 'p';
  } else if (*p == 'j') {
    ++p;
    size = 'q';
  }
  Ch c = *p;
  if (c == 0) return p;
  ++p;
  switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      s.conv = static_cast<char>(c);
      s.kind = size == 'q'   ? ArgKind::kInt64
               : size == 'p' ? ArgKind::kIntPtr
               : size == 'h' ? ArgKind::kShort
               : size == 'H' ? ArgKind::kChar
                             : ArgKind::kInt32;
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      s.conv = static_cast<char>(c);
      s.kind = ArgKind::kDouble;
      break;
    case 's':
    case 'S': {
      bool wide = (c == 's') == wideFormat;
      if (size == 'h') wide = false;
      if (size == 'l') wide = true;
      s.conv = 's';
      s.kind = wide ? ArgKind::kWideStr : ArgKind::kNarrowStr;
      break;
    }
    case 'c':
    case 'C': {
      bool wide = (c == 'c') == wideFormat;
      if (size == 'h') wide = false;
      if (size == 'l') wide = true;
      s.conv = 'c';
      s.kind = wide ? ArgKind::kWideChar : ArgKind::kNarrowChar;
      break;
    }
    case 'p':
      s.conv = 'p';
      s.kind = ArgKind::kPointer;
      break;
    case 'n':
      s.conv = 'n';
      s.kind = ArgKind::kSkipPointer;
      break;
    case '%': s.conv = '%'; break;
    default: s.conv = 0; break;
  }
  return p;
}

// Output into a fixed buffer or a growing string.
template <typename Ch>
class Sink {
 public:
  Sink(Ch* buf, size_t capacity) : buf_(buf), capacity_(capacity) {}
  explicit Sink(std::basic_string<Ch>* str) : str_(str) {}

  void Put(const Ch* s, size_t n) {
    if (str_) {
      str_->append(s, n);
      return;
    }
    // len_ stays at or below capacity_ - 1, which keeps one unit for the terminator. A capacity of
    // 0 would wrap this subtraction, so the public functions reject it before building a Sink.
    size_t room = capacity_ - 1 - len_;
    if (n > room) {
      n = room;
      truncated_ = true;
    }
    if (n) std::memcpy(buf_ + len_, s, n * sizeof(Ch));
    len_ += n;
  }
  void Fill(Ch c, size_t n) {
    Ch chunk[32];
    for (auto& x : chunk) x = c;
    while (n) {
      size_t k = n < 32 ? n : 32;
      Put(chunk, k);
      n -= k;
    }
  }
  int Finish() {
    if (str_) return static_cast<int>(str_->size());
    // Put leaves the buffer unterminated, so it holds a proper string only after this call.
    buf_[len_] = 0;
    return truncated_ ? -1 : static_cast<int>(len_);
  }
  // Lets Format stop early: once a Put was cut, the buffer is full and later text could not reach
  // it. A string sink never reports full.
  bool Full() const { return !str_ && truncated_; }

 private:
  Ch* buf_ = nullptr;
  size_t capacity_ = 0;
  size_t len_ = 0;
  bool truncated_ = false;
  std::basic_string<Ch>* str_ = nullptr;
};

struct Args {
  va_list ap;
};

// Converts text of either width into the output width.
void ToOut(const char16_t* s, size_t n, std::u16string& out) { out.assign(s, n); }
// The two overloads that cross widths transcode, so the length can change: the two UTF-8 bytes of
// "é" become one UTF-16 unit. The same-width ones copy the units as they are.
void ToOut(const char* s, size_t n, std::u16string& out) { out = VqUtf8ToWide(std::string_view(s, n)); }
void ToOut(const char16_t* s, size_t n, std::string& out) { out = VqWideToUtf8(std::u16string_view(s, n)); }
void ToOut(const char* s, size_t n, std::string& out) { out.assign(s, n); }

size_t NarrowLen(const char* s, size_t max) { return strnlen(s, max); }

// Cuts a text to at most max units without splitting a character.
void CutTo(std::u16string& s, size_t max) {
  if (s.size() <= max) return;
  // s[max - 1] would be the last unit kept. If it is a high surrogate its partner falls outside
  // the limit, so both go.
  if (max > 0 && s[max - 1] >= 0xD800 && s[max - 1] <= 0xDBFF) --max;
  s.resize(max);
}
void CutTo(std::string& s, size_t max) {
  // Past this check the loop steps back while the first byte to be cut is a UTF-8 continuation
  // byte. "é" is C3 A9: with max 1, s[1] is A9, so max drops to 0 and no half character remains.
  if (s.size() <= max) return;
  while (max > 0 && (static_cast<unsigned char>(s[max]) & 0xC0) == 0x80) --max;
  s.resize(max);
}

template <typename Ch>
void PutPadded(Sink<Ch>& out, const Conversion& s, const Ch* text, size_t n) {
  size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  // Compared before subtracting because both values are unsigned and the difference would wrap.
  // Text longer than the width is written whole.
  size_t pad = width > n ? width - n : 0;
  if (!s.left) out.Fill(' ', pad);
  out.Put(text, n);
  if (s.left) out.Fill(' ', pad);
}

template <typename Ch>
void PutInteger(Sink<Ch>& out, const Conversion& s, uint64_t magnitude, bool negative, bool isSigned) {
  char digits[72];
  size_t nd = 0;
  unsigned base = (s.conv == 'x' || s.conv == 'X' || s.conv == 'p') ? 16 : s.conv == 'o' ? 8 : 10;
  const char* set = (s.conv == 'X' || s.conv == 'p') ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = magnitude; v; v /= base) digits[nd++] = set[v % base];
  size_t minDigits = s.precision >= 0 ? static_cast<size_t>(s.precision) : 1;
  if (s.conv == 'p') minDigits = 2 * sizeof(void*);
  if (minDigits > 64) minDigits = 64;
  while (nd < minDigits) digits[nd++] = '0';
  char prefix[3];
  size_t np = 0;
  if (isSigned) {
    if (negative)
      prefix[np++] = '-';
    else if (s.plus)
      prefix[np++] = '+';
    else if (s.space)
      prefix[np++] = ' ';
  }
  if (s.alt && magnitude != 0 && (s.conv == 'x' || s.conv == 'X')) {
    prefix[np++] = '0';
    prefix[np++] = s.conv;
  }
  if (s.alt && s.conv == 'o' && (nd == 0 || digits[nd - 1] != '0')) digits[nd++] = '0';
  size_t total = np + nd;
  size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  size_t pad = width > total ? width - total : 0;
  bool zeroPad = s.zero && !s.left && (s.precision < 0 || s.conv == 'p');
  Ch tmp[80];
  size_t k = 0;
  for (size_t i = 0; i < np; ++i) tmp[k++] = static_cast<Ch>(prefix[i]);
  if (!s.left && !zeroPad) out.Fill(' ', pad);
  out.Put(tmp, k);
  if (zeroPad) out.Fill('0', pad);
  k = 0;
  while (nd) tmp[k++] = static_cast<Ch>(digits[--nd]);
  out.Put(tmp, k);
  if (s.left) out.Fill(' ', pad);
}

// Rebuilds the conversion as a narrow pattern for snprintf and passes width and precision as
// arguments: "%8.2f" becomes "%*.*f" with 8 and 2. snprintf does the padding, so the result goes
// straight to Put.
template <typename Ch>
void PutDouble(Sink<Ch>& out, const Conversion& s, double v) {
  // The longest pattern is '%', five flags, "*.*" and the letter: 10 characters and the
  // terminator.
  char pattern[16];
  size_t k = 0;
  pattern[k++] = '%';
  if (s.left) pattern[k++] = '-';
  if (s.plus) pattern[k++] = '+';
  if (s.space) pattern[k++] = ' ';
  if (s.zero) pattern[k++] = '0';
  if (s.alt) pattern[k++] = '#';
  pattern[k++] = '*';
  pattern[k++] = '.';
  pattern[k++] = '*';
  pattern[k++] = s.conv;
  pattern[k] = 0;
  int prec = s.precision >= 0 ? (s.precision > 400 ? 400 : s.precision) : 6;
  char small[128];
  int n = std::snprintf(small, sizeof small, pattern, s.width, prec, v);
  if (n < 0) return;
  std::vector<char> big;
  const char* text = small;
  // n leaves out the terminator, so a length of 128 already does not fit. "%f" with 1e300 needs
  // 308 characters and takes this path, where the same conversion runs again into n + 1 bytes.
  if (static_cast<size_t>(n) >= sizeof small) {
    big.resize(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), pattern, s.width, prec, v);
    text = big.data();
  }
  std::basic_string<Ch> w(text, text + n);
  out.Put(w.data(), w.size());
}

// The argument is cut to one unit of its source width and converted on its own, and may grow:
// U+20AC from a wide source becomes three bytes in narrow output. Width therefore counts output
// units.
template <typename Ch>
void PutChar(Sink<Ch>& out, const Conversion& s, char32_t c, bool sourceWide) {
  std::basic_string<Ch> t;
  if (sourceWide) {
    char16_t u = static_cast<char16_t>(c);
    ToOut(&u, 1, t);
  } else {
    char b = static_cast<char>(c);
    ToOut(&b, 1, t);
  }
  PutPadded(out, s, t.data(), t.size());
}

template <typename Ch>
void PutString(Sink<Ch>& out, const Conversion& s, const void* arg, bool sourceWide) {
  // Bounds how far the source is read, so a text with a precision needs no terminator within that
  // many units. Without one the limit is the largest size_t and the terminator ends the text.
  size_t max = s.precision >= 0 ? static_cast<size_t>(s.precision) : static_cast<size_t>(-1);
  std::basic_string<Ch> t;
  if (!arg) {
    ToOut("(null)", 6, t);
  } else if (sourceWide) {
    const char16_t* w = static_cast<const char16_t*>(arg);
    ToOut(w, VqWcsNLen(w, max), t);
  } else {
    const char* n = static_cast<const char*>(arg);
    ToOut(n, NarrowLen(n, max), t);
  }
  // Conversion can lengthen the text, so the limit is applied again to the output. It also cuts
  // the null text: "%.3s" prints "(nu".
  if (s.precision >= 0) CutTo(t, max);
  PutPadded(out, s, t.data(), t.size());
}

template <typename Ch>
int Format(Sink<Ch>& out, const Ch* fmt, va_list ap, bool wideFormat) {
  if (!fmt) return out.Finish();
  Args args;
  va_copy(args.ap, ap);
  const Ch* p = fmt;
  while (*p && !out.Full()) {
    const Ch* start = p;
    while (*p && *p != '%') ++p;
    if (p != start) out.Put(start, static_cast<size_t>(p - start));
    if (!*p) break;
    const Ch* convStart = p;
    ++p;
    Conversion s;
    p = ParseConversion(p, wideFormat, s);
    if (s.widthStar) {
      int w = va_arg(args.ap, int);
      if (w < 0) {
        s.left = true;
        w = w == INT32_MIN ? 0 : -w;
      }
      s.width = w > 100000 ? 100000 : w;
    }
    if (s.precStar) {
      int pr = va_arg(args.ap, int);
      s.precision = pr < 0 ? -1 : (pr > 100000 ? 100000 : pr);
    }
    switch (s.kind) {
      case ArgKind::kInt32:
      case ArgKind::kShort:
      case ArgKind::kChar: {
        bool isSigned = s.conv == 'd' || s.conv == 'i';
        int v = va_arg(args.ap, int);
        if (s.kind == ArgKind::kShort) v = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
        if (s.kind == ArgKind::kChar) v = isSigned ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
        if (isSigned) {
          int64_t x = v;
          PutInteger(out, s, x < 0 ? static_cast<uint64_t>(-x) : static_cast<uint64_t>(x), x < 0, true);
        } else {
          PutInteger(out, s, static_cast<uint32_t>(v), false, false);
        }
        break;
      }
      case ArgKind::kInt64:
      case ArgKind::kIntPtr: {
        bool isSigned = s.conv == 'd' || s.conv == 'i';
        uint64_t raw = s.kind == ArgKind::kInt64 ? static_cast<uint64_t>(va_arg(args.ap, long long))
                                                 : static_cast<uint64_t>(va_arg(args.ap, intptr_t));
        if (s.kind == ArgKind::kIntPtr && sizeof(intptr_t) == 4) raw = static_cast<uint32_t>(raw);
        bool negative = false;
        if (isSigned) {
          int64_t x = static_cast<int64_t>(raw);
          if (s.kind == ArgKind::kIntPtr && sizeof(intptr_t) == 4) x = static_cast<int32_t>(raw);
          negative = x < 0;
          raw = negative ? (~static_cast<uint64_t>(x) + 1) : static_cast<uint64_t>(x);
        }
        PutInteger(out, s, raw, negative, isSigned);
        break;
      }
      case ArgKind::kDouble: PutDouble(out, s, va_arg(args.ap, double)); break;
      case ArgKind::kWideStr:
      case ArgKind::kNarrowStr: PutString(out, s, va_arg(args.ap, const void*), s.kind == ArgKind::kWideStr); break;
      case ArgKind::kWideChar:
      case ArgKind::kNarrowChar:
        PutChar(out, s, static_cast<char32_t>(static_cast<unsigned>(va_arg(args.ap, int))),
                s.kind == ArgKind::kWideChar);
        break;
      case ArgKind::kPointer: {
        Conversion ps = s;
        ps.precision = -1;
        PutInteger(out, ps, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(args.ap, void*))), false, false);
        break;
      }
      case ArgKind::kSkipPointer: (void)va_arg(args.ap, void*); break;
      case ArgKind::kNone:
        if (s.conv == '%') {
          Ch pc = '%';
          out.Put(&pc, 1);
        } else {
          out.Put(convStart, static_cast<size_t>(p - convStart));
        }
        break;
    }
  }
  va_end(args.ap);
  return out.Finish();
}

// The argument kinds a format consumes, sizes folded to what is read.
template <typename Ch>
std::vector<int> ArgumentKinds(const Ch* fmt, bool wideFormat) {
  // Holds one entry per argument read, in reading order. "%*d" gives two kInt32 entries, the same
  // as "%d%d", while "%%" and unknown letters add none.
  std::vector<int> kinds;
  if (!fmt) return kinds;
  for (const Ch* p = fmt; *p;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    Conversion s;
    p = ParseConversion(p + 1, wideFormat, s);
    if (s.widthStar) kinds.push_back(static_cast<int>(ArgKind::kInt32));
    if (s.precStar) kinds.push_back(static_cast<int>(ArgKind::kInt32));
    ArgKind k = s.kind;
    // These are all read as int, so "%hd", "%c" and "%d" count as interchangeable.
    if (k == ArgKind::kShort || k == ArgKind::kChar || k == ArgKind::kWideChar || k == ArgKind::kNarrowChar)
      k = ArgKind::kInt32;
    if (k == ArgKind::kSkipPointer) k = ArgKind::kPointer;
    // With 8-byte pointers "%Id" and "%lld" read the same amount, so they fold together; with
    // 4-byte pointers they stay distinct.
    if (k == ArgKind::kIntPtr && sizeof(intptr_t) == 8) k = ArgKind::kInt64;
    if (k != ArgKind::kNone) kinds.push_back(static_cast<int>(k));
  }
  return kinds;
}

}  // namespace

int VqFormatV(char16_t* buf, size_t capacity, const char16_t* fmt, va_list ap) {
  // Rejected here because there is no room for even the terminator that Finish writes.
  if (!buf || capacity == 0) return -1;
  Sink<char16_t> out(buf, capacity);
  return Format(out, fmt, ap, true);
}

int VqFormat(char16_t* buf, size_t capacity, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = VqFormatV(buf, capacity, fmt, ap);
  va_end(ap);
  return n;
}

std::u16string VqFormatStringV(const char16_t* fmt, va_list ap) {
  std::u16string s;
  Sink<char16_t> out(&s);
  // The returned length is dropped, since the string carries its own.
  Format(out, fmt, ap, true);
  return s;
}

std::u16string VqFormatString(const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string s = VqFormatStringV(fmt, ap);
  va_end(ap);
  return s;
}

int VqFormatNarrowV(char* buf, size_t capacity, const char* fmt, va_list ap) {
  if (!buf || capacity == 0) return -1;
  Sink<char> out(buf, capacity);
  return Format(out, fmt, ap, false);
}

int VqFormatNarrow(char* buf, size_t capacity, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = VqFormatNarrowV(buf, capacity, fmt, ap);
  va_end(ap);
  return n;
}

std::string VqFormatNarrowStringV(const char* fmt, va_list ap) {
  std::string s;
  Sink<char> out(&s);
  Format(out, fmt, ap, false);
  return s;
}

std::string VqFormatNarrowString(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VqFormatNarrowStringV(fmt, ap);
  va_end(ap);
  return s;
}

// Order and count must both match: "%s %d" does not fit "%d %s", nor does a format that reads
// fewer arguments. A null format counts as reading none.
bool VqFormatCompatible(const char16_t* fmt, const char16_t* reference) {
  return ArgumentKinds(fmt, true) == ArgumentKinds(reference, true);
}
