// An ini document held in memory: sections of keys and values, narrow
// (8-bit) texts, names compared byte-wise without regard to ASCII case.
//
// Parsing is one pass over the bytes:
//   - a line begins a section with '[', a value with '=' (empty key), or a
//     key with any other non-space; spaces before it are skipped;
//   - a section name runs to ']'; spaces after '[' and before ']' are
//     dropped, inner spaces kept; "[]" names the empty section;
//   - a key runs to a space or '='; spaces before '=' are skipped, and a
//     non-space after them continues the key (so inner spaces stay);
//   - after '=' further '=' and spaces are skipped; the value runs from the
//     next character to the end of the line (a CR before the LF dropped);
//   - a value is stored at the end of its line or of the text, replacing an
//     earlier one; a line that ends before its value starts stores nothing.
// There are no comment lines; a line without '=' stores nothing.
//
// Saving writes "[name]" and "key=value" lines, each section followed by an
// empty line. Only the Set operations change the document (reading a file is
// no change); a changed document is saved by Load, Clear and the destructor.
#pragma once

#include <cstddef>
#include <map>
#include <string>

struct IniNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class CIniMap {
 public:
  typedef std::map<std::string, std::string, IniNoCaseLess> Section;
  typedef std::map<std::string, Section, IniNoCaseLess> Sections;

  CIniMap() = default;
  ~CIniMap();
  CIniMap(const CIniMap&) = delete;
  CIniMap& operator=(const CIniMap&) = delete;

  // Replaces the document by the file's content; false when it cannot be read.
  bool Load(const std::string& path);
  // Adds the text's values to the document.
  bool Parse(const char* text, size_t length);
  bool Save();
  // Saves under path, which becomes the document's path; the old path stays
  // when the write fails.
  bool SaveAs(const std::string& path);
  // Saves when changed, then empties the document.
  void Clear();

  // The value, or null.
  const char* GetValue(const std::string& section, const std::string& key) const;
  // The value or the default into out; returns its length.
  size_t GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                   std::string* out) const;
  // The value or the default into buffer (at most size - 1 bytes and a
  // terminator); returns the length copied.
  size_t GetString(const std::string& section, const std::string& key, const char* defaultValue, char* buffer,
                   size_t size) const;
  // The value read as a decimal number, or the default.
  long GetLong(const std::string& section, const std::string& key, long defaultValue) const;
  // The section, or a shared empty one.
  const Section& GetSection(const std::string& section) const;

  void SetValue(const std::string& section, const std::string& key, const std::string& value);
  void SetLong(const std::string& section, const std::string& key, long value);
  void SetFloat(const std::string& section, const std::string& key, double value);
  // Bytes as pairs of upper-case hexadecimal digits.
  void SetHex(const std::string& section, const std::string& key, const unsigned char* bytes, size_t count);

  const std::string& Path() const { return path_; }
  bool IsDirty() const { return dirty_; }

 private:
  bool WriteTo(const std::string& path) const;

  Sections sections_;
  std::string path_;
  bool dirty_ = false;
};
