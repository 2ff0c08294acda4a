/*
 * Writing appends to the text while reading moves a separate position, so what was written can be
 * read back from the start. Get and ReadNumber set the failed state, and Ignore and ReadBool build
 * on them. Clear lifts that state without moving the position.
 */
#include "ExchangeBackup/ExchangeAdmin/WideStream.h"

#include <limits>

namespace CDOEXData {

namespace {

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

void WideStream::WriteNumber(int32_t value) {
  std::string digits = std::to_string(value);
  for (char c : digits) Put(static_cast<char16_t>(c));
}

bool WideStream::Get(char16_t* unit) {
  if (failed_ || position_ >= text_.size()) {
    failed_ = true;
    return false;
  }
  *unit = text_[position_++];
  return true;
}

void WideStream::Ignore() {
  char16_t unit;
  Get(&unit);
}

bool WideStream::ReadNumber(int32_t* value) {
  if (failed_) return false;
  while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
  size_t at = position_;
  bool negative = false;
  if (at < text_.size() && (text_[at] == u'-' || text_[at] == u'+')) {
    negative = text_[at] == u'-';
    ++at;
  }
  int64_t magnitude = 0;
  size_t digits = 0;
  bool overflow = false;
  while (at < text_.size() && text_[at] >= u'0' && text_[at] <= u'9') {
    magnitude = magnitude * 10 + (text_[at] - u'0');
    // The limit is 2147483648, one above the largest positive value, so that -2147483648 still
    // parses. Holding the magnitude there keeps a long run of digits from overflowing the 64-bit
    // sum.
    if (magnitude > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
      overflow = true;
      magnitude = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    }
    ++at;
    ++digits;
  }
  if (digits == 0) {
    failed_ = true;
    return false;
  }
  // A number out of range is consumed although the read fails; with no digits, the position stays
  // before any sign.
  position_ = at;
  int64_t result = negative ? -magnitude : magnitude;
  if (overflow || result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) {
    failed_ = true;
    return false;
  }
  *value = static_cast<int32_t>(result);
  return true;
}

bool WideStream::ReadBool(bool* value) {
  int32_t number = 0;
  if (!ReadNumber(&number)) return false;
  if (number != 0 && number != 1) {
    failed_ = true;
    return false;
  }
  *value = number == 1;
  return true;
}

}  // namespace CDOEXData
