#include "Platform/Win32/PrivateProfile.h"

#include <fstream>
#include <iterator>

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WideText.h"

namespace {

bool ReadFileText(const std::string& path, std::u16string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text->clear();
    // Stopping at i + 1 drops an odd last byte instead of reading past the end.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return true;
  }
  size_t skip = (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
  *text = VqUtf8ToWide(std::string_view(bytes).substr(skip));
  return true;
}

// The carriage return counts as blank because lines are split at '\n' alone; without it, values
// from CRLF files would end in '\r'.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (VqWcharToLowerAscii(a[i]) != VqWcharToLowerAscii(b[i])) return false;
  }
  return true;
}

// Needs size to be at least 1, since size - 1 would wrap at 0; the caller checks that. "abcdef"
// with size 4 stores "abc" and returns 3.
DWORD CopyResult(std::u16string_view text, char16_t* buffer, DWORD size) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

std::u16string TrimmedDefault(const char16_t* d) {
  std::u16string s(VqWideView(d));
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

}  // namespace

bool VqReadProfileValue(const std::string& file, std::u16string_view section, std::u16string_view key,
                        std::u16string* value) {
  std::u16string text;
  if (file.empty() || !ReadFileText(file, &text)) {
    // A missing file and a missing key set the same error, and value is left untouched in both
    // cases.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  section = Trim(section);
  key = Trim(key);
  std::u16string_view all(text);
  bool inSection = false;
  bool sectionSeen = false;
  size_t pos = 0;
  // The last line needs no newline: end then becomes the text's size and pos passes it, which ends
  // the loop.
  while (pos <= all.size()) {
    size_t end = all.find(u'\n', pos);
    if (end == std::u16string_view::npos) end = all.size();
    std::u16string_view line = Trim(all.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      size_t close = line.find(u']');
      // Without a closing bracket the rest of the line is the name, so "[Main" opens Main.
      std::u16string_view name = Trim(line.substr(1, close == std::u16string_view::npos ? line.size() - 1 : close - 1));
      // The first section of that name is the one read.
      if (inSection) break;
      inSection = !sectionSeen && SameName(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    // Keys that stand before the first section header are never matched.
    if (!inSection) continue;
    size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    if (!SameName(Trim(line.substr(0, eq)), key)) continue;
    std::u16string_view v = Trim(line.substr(eq + 1));
    // Quotes come off after trimming, so blanks inside them survive. The size test keeps a lone
    // quote as it is.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    if (value) value->assign(v);
    return true;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* buffer, DWORD size, const char16_t* file) {
  if (!buffer || size == 0) return 0;
  if (!section || !key) {
    buffer[0] = 0;
    return 0;
  }
  std::u16string value;
  if (file && VqReadProfileValue(VqWideToUtf8(VqWideView(file)), VqWideView(section), VqWideView(key), &value)) {
    return CopyResult(value, buffer, size);
  }
  return CopyResult(TrimmedDefault(defaultValue), buffer, size);
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer, DWORD size,
                               const char* file) {
  if (!buffer || size == 0) return 0;
  if (!section || !key) {
    buffer[0] = 0;
    return 0;
  }
  std::u16string value;
  std::string out;
  if (file && VqReadProfileValue(file, VqUtf8ToWide(section), VqUtf8ToWide(key), &value)) {
    out = VqWideToUtf8(value);
  } else {
    out = defaultValue ? defaultValue : "";
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  size_t n = out.size() < size - 1 ? out.size() : size - 1;
  // Never end inside a multi-byte sequence.
  while (n < out.size() && n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
  out.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, INT defaultValue, const char16_t* file) {
  std::u16string value;
  if (!section || !key || !file ||
      !VqReadProfileValue(VqWideToUtf8(VqWideView(file)), VqWideView(section), VqWideView(key), &value)) {
    return static_cast<UINT>(defaultValue);
  }
  // A key that exists but has no leading digits gives 0, not the default; "12abc" gives 12.
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
  int64_t n = 0;
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
    n = n * 10 + (value[i] - u'0');
    // Clamping at each digit keeps a long number from overflowing n.
    if (n > 0xFFFFFFFFLL) n = 0xFFFFFFFFLL;
  }
  // A negative value wraps into the unsigned result: "-1" returns 0xFFFFFFFF.
  return static_cast<UINT>(negative ? -n : n);
}
