// A UTF-16 text stream in memory, read and written one code unit at a time,
// with the formatted number and boolean forms of the server-tree records.
//
// It behaves like a wide string stream: a read past the end or a number that
// does not parse sets the failed state, which stays until Clear. Numbers are
// written in plain decimal; reading one skips leading white space, takes an
// optional sign and the digits, and fails on no digits or a value out of the
// 32-bit range. Booleans read in numeric form: 0 or 1, anything else fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CDOEXData {

class WideStream {
 public:
  WideStream() = default;
  explicit WideStream(std::u16string text) : text_(std::move(text)) {}

  // Writing appends at the end.
  void Put(char16_t unit) { text_.push_back(unit); }
  void Write(std::u16string_view text) { text_.append(text); }
  void WriteNumber(int32_t value);
  void WriteBool(bool value) { Put(value ? u'1' : u'0'); }

  // One unit; false (and failed) at the end.
  bool Get(char16_t* unit);
  // Skips one unit; failed when there is none.
  void Ignore();
  bool ReadNumber(int32_t* value);
  bool ReadBool(bool* value);

  // Units left to read.
  size_t Available() const { return failed_ ? 0 : text_.size() - position_; }
  bool Failed() const { return failed_; }
  void Clear() { failed_ = false; }
  void Fail() { failed_ = true; }
  const std::u16string& Text() const { return text_; }

 private:
  std::u16string text_;
  size_t position_ = 0;
  bool failed_ = false;
};

}  // namespace CDOEXData
