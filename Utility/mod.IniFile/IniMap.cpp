#include "Utility/mod.IniFile/IniMap.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Platform/Win32/WideFormat.h"

namespace {

// Folds ASCII letters only, whatever the locale; bytes of 128 and above compare as they are.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Spaces of the parser; a byte of 128 or above is never one.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// "Key" and "KEY" are equal here, and a name sorts before a longer one it begins: "ab" before
// "ABC".
bool IniNoCaseLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(static_cast<unsigned char>(a[i])), y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Without a path nothing is written, since WriteTo refuses an empty one.
CIniMap::~CIniMap() {
  if (dirty_) Save();
}

bool CIniMap::Load(const std::string& path) {
  if (dirty_) Save();
  // Cleared up front and set again only after a successful read, so after a failed Load the map is
  // empty and Save cannot touch either file.
  path_.clear();
  sections_.clear();
  dirty_ = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Parse(text.c_str(), text.size());
  path_ = path;
  return true;
}

bool CIniMap::Parse(const char* text, size_t length) {
  if (!text) return false;
  enum State { kLineStart, kSectionStart, kSectionName, kAfterSection, kKey, kAfterKey, kBeforeValue, kValue };
  State state = kLineStart;
  std::string section;  // the current section
  std::string name, key, pendingSpaces, value;
  auto store = [&] {
    if (state == kValue) sections_[section][key] = value;
  };
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\n') {
      if (state == kValue && !value.empty() && value.back() == '\r') value.pop_back();
      store();
      state = kLineStart;
      continue;
    }
    switch (state) {
      case kLineStart:
        if (c == '[') {
          state = kSectionStart;
          name.clear();
        } else if (c == '=') {
          key.clear();
          state = kBeforeValue;
        } else if (!IsSpace(c)) {
          key.assign(1, c);
          state = kKey;
        }
        break;
      case kSectionStart:
        if (IsSpace(c)) break;
        state = kSectionName;
        [[fallthrough]];
      case kSectionName:
        if (c == ']') {
          while (!name.empty() && IsSpace(name.back())) name.pop_back();
          section = name;
          state = kAfterSection;
        } else {
          name.push_back(c);
        }
        break;
      case kAfterSection: break;
      case kKey:
        if (c == '=') {
          state = kBeforeValue;
        } else if (IsSpace(c)) {
          pendingSpaces.assign(1, c);
          state = kAfterKey;
        } else {
          key.push_back(c);
        }
        break;
      case kAfterKey:
        if (c == '=') {
          state = kBeforeValue;
        } else if (IsSpace(c)) {
          pendingSpaces.push_back(c);
        } else {
          key += pendingSpaces;
          key.push_back(c);
          state = kKey;
        }
        break;
      case kBeforeValue:
        if (c == '=' || IsSpace(c)) break;
        value.assign(1, c);
        state = kValue;
        break;
      case kValue: value.push_back(c); break;
    }
  }
  store();
  return true;
}

// Rewrites the whole file in map order, so the layout of the text that was read is not kept.
bool CIniMap::WriteTo(const std::string& path) const {
  if (path.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const auto& s : sections_) {
    out << '[' << s.first << "]\n";
    for (const auto& kv : s.second) out << kv.first << '=' << kv.second << '\n';
    out << '\n';
  }
  return static_cast<bool>(out);
}

bool CIniMap::Save() {
  // On failure dirty_ stays set, so a later Save or the destructor tries again.
  if (!WriteTo(path_)) return false;
  dirty_ = false;
  return true;
}

bool CIniMap::SaveAs(const std::string& path) {
  if (!WriteTo(path)) return false;
  path_ = path;
  dirty_ = false;
  return true;
}

// Keeps path_, so values set afterwards are saved to the same file.
void CIniMap::Clear() {
  if (dirty_) Save();
  sections_.clear();
  dirty_ = false;
}

// The pointer leads into the stored string: copy it before changing that key or calling Load or
// Clear.
const char* CIniMap::GetValue(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return nullptr;
  auto kv = s->second.find(key);
  return kv == s->second.end() ? nullptr : kv->second.c_str();
}

// Returns the full length even when out is null.
size_t CIniMap::GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          std::string* out) const {
  const char* v = GetValue(section, key);
  std::string result = v ? std::string(v) : defaultValue;
  if (out) *out = result;
  return result.size();
}

size_t CIniMap::GetString(const std::string& section, const std::string& key, const char* defaultValue, char* buffer,
                          size_t size) const {
  if (!buffer || size == 0) return 0;
  const char* v = GetValue(section, key);
  std::string text = v ? v : (defaultValue ? defaultValue : "");
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, n);
  buffer[n] = 0;
  return n;
}

// The default serves only a missing key; text that does not start with a number gives 0, and
// "12ab" gives 12.
long CIniMap::GetLong(const std::string& section, const std::string& key, long defaultValue) const {
  const char* v = GetValue(section, key);
  return v ? std::strtol(v, nullptr, 10) : defaultValue;
}

const CIniMap::Section& CIniMap::GetSection(const std::string& section) const {
  // Static, so the reference returned for an unknown section stays valid and the lookup adds
  // nothing to the map.
  static const Section empty;
  auto s = sections_.find(section);
  return s == sections_.end() ? empty : s->second;
}

void CIniMap::SetValue(const std::string& section, const std::string& key, const std::string& value) {
  sections_[section][key] = value;
  dirty_ = true;
}

void CIniMap::SetLong(const std::string& section, const std::string& key, long value) {
  SetValue(section, key, std::to_string(value));
}

void CIniMap::SetFloat(const std::string& section, const std::string& key, double value) {
  // %g keeps six significant digits: 3.14159265 is stored as 3.14159.
  SetValue(section, key, VqFormatNarrowString("%g", value));
}

void CIniMap::SetHex(const std::string& section, const std::string& key, const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // High half first, so byte 0x1F becomes "1F"; null bytes store an empty text.
  for (size_t i = 0; bytes && i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  SetValue(section, key, text);
}
