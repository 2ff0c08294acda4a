#include "ExchangeBackup/MailAccess/MailRecordText.h"

#include <cstring>

#include "ExchangeBackup/MailAccess/DecimalText.h"

namespace vq::mail {

namespace {

// Reads an unsigned decimal at text[*pos], skipping blanks first; false
// without digits. Stops at the first character that is not a digit.
bool ReadDecimal(std::u16string_view text, size_t* pos, uint64_t* value) {
  while (*pos < text.size() &&
         (text[*pos] == u' ' || text[*pos] == u'\t' || text[*pos] == u'\r' || text[*pos] == u'\n'))
    ++*pos;
  size_t start = *pos;
  uint64_t v = 0;
  while (*pos < text.size() && text[*pos] >= u'0' && text[*pos] <= u'9') {
    v = v * 10 + static_cast<uint64_t>(text[*pos] - u'0');
    ++*pos;
  }
  *value = v;
  return *pos > start;
}

// Reads numbers separated by exactly the given separators; returns how many
// were read.
int ReadNumbers(std::u16string_view text, const char16_t* separators, WORD* out[], int count) {
  size_t pos = 0;
  // Cleared first, so a text that breaks off leaves the remaining numbers 0.
  for (int i = 0; i < count; ++i) *out[i] = 0;
  for (int i = 0; i < count; ++i) {
    uint64_t v = 0;
    if (!ReadDecimal(text, &pos, &v)) return i;
    *out[i] = static_cast<WORD>(v);
    if (i + 1 < count) {
      // The number before a wrong separator still counts: with "--- :::", the text "2009-03/15"
      // sets 2009 and 3 and returns 2.
      if (pos >= text.size() || text[pos] != separators[i]) return i + 1;
      ++pos;
    }
  }
  return count;
}

}  // namespace

int FormatRecordTime(const SYSTEMTIME& t, char16_t* buffer, size_t capacity) {
  if (capacity > 32) capacity = 32;
  if (buffer == nullptr || capacity == 0) return -1;
  // "%04d-%02d-%02d-%02d %02d:%02d:%02d:%03d", cut to the capacity as the
  // formatter cuts it: the text that fits, terminated, and -1.
  char16_t text[64];
  char16_t* end = vq::WriteDecimal(text, t.wYear, 4);
  *end++ = u'-';
  end = vq::WriteDecimal(end, t.wMonth, 2);
  *end++ = u'-';
  end = vq::WriteDecimal(end, t.wDay, 2);
  *end++ = u'-';
  end = vq::WriteDecimal(end, t.wDayOfWeek, 2);
  *end++ = u' ';
  end = vq::WriteDecimal(end, t.wHour, 2);
  *end++ = u':';
  end = vq::WriteDecimal(end, t.wMinute, 2);
  *end++ = u':';
  end = vq::WriteDecimal(end, t.wSecond, 2);
  *end++ = u':';
  end = vq::WriteDecimal(end, t.wMilliseconds, 3);
  const size_t length = static_cast<size_t>(end - text);
  const size_t kept = length < capacity ? length : capacity - 1;
  std::memcpy(buffer, text, kept * sizeof(char16_t));
  buffer[kept] = 0;
  return length < capacity ? static_cast<int>(length) : -1;
}

std::u16string FormatRecordTime(const SYSTEMTIME& time) {
  char16_t buffer[32] = {};
  int n = FormatRecordTime(time, buffer, 32);
  // A time that could not be formatted becomes an empty field, which ParseRecordTime reads as all
  // zeros.
  return n < 0 ? std::u16string() : std::u16string(buffer, static_cast<size_t>(n));
}

void ParseRecordTime(std::u16string_view text, SYSTEMTIME* time) {
  SYSTEMTIME t{};
  WORD* fields[8] = {&t.wYear, &t.wMonth, &t.wDay, &t.wDayOfWeek, &t.wHour, &t.wMinute, &t.wSecond, &t.wMilliseconds};
  // The count is dropped, so a damaged time is no error: numbers before the break are kept.
  ReadNumbers(text, u"--- :::", fields, 8);
  *time = t;
}

bool ParseEwsTime(std::u16string_view text, SYSTEMTIME* time) {
  SYSTEMTIME t{};
  WORD* fields[6] = {&t.wYear, &t.wMonth, &t.wDay, &t.wHour, &t.wMinute, &t.wSecond};
  int n = ReadNumbers(text, u"-- ::", fields, 6);
  *time = t;
  return n == 6;
}

void AppendRecordField(std::u16string* record, std::u16string_view text) {
  record->append(text);
  record->push_back(u'\0');
}

void AppendRecordNumber(std::u16string* record, int64_t value) {
  // to_string gives ASCII characters, which widen one by one to UTF-16.
  std::string digits = std::to_string(value);
  record->append(digits.begin(), digits.end());
  record->push_back(u'\0');
}

void AppendRecordUnsigned(std::u16string* record, uint64_t value) {
  std::string digits = std::to_string(value);
  record->append(digits.begin(), digits.end());
  record->push_back(u'\0');
}

std::u16string_view RecordReader::NextField() {
  if (pos_ >= text_.size()) return {};
  size_t end = text_.find(u'\0', pos_);
  if (end == std::u16string_view::npos) end = text_.size();
  std::u16string_view field = text_.substr(pos_, end - pos_);
  // Steps over the NUL: for "43008", NUL, "2", NUL the position goes 0, 6, 8. After a last field
  // without a NUL it lies past the end, and later calls return empty fields.
  pos_ = end + 1;
  return field;
}

std::u16string RecordReader::NextText() { return std::u16string(NextField()); }

int64_t RecordReader::NextNumber() {
  std::u16string_view field = NextField();
  size_t pos = 0;
  while (pos < field.size() && (field[pos] == u' ' || field[pos] == u'\t')) ++pos;
  bool negative = pos < field.size() && field[pos] == u'-';
  if (negative) ++pos;
  uint64_t v = 0;
  // The field is used up even when it has no digits, so the fields behind it keep their places.
  if (!ReadDecimal(field, &pos, &v)) return 0;
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

uint64_t RecordReader::NextUnsigned() {
  std::u16string_view field = NextField();
  size_t pos = 0;
  uint64_t v = 0;
  return ReadDecimal(field, &pos, &v) ? v : 0;
}

int CopyRecordOut(const std::u16string& record, void** buffer, uint32_t* size) {
  uint32_t needed = static_cast<uint32_t>(record.size() * 2);
  if (*size < needed || !buffer || !*buffer) {
    *size = needed;
    return kCopyTooSmall;
  }
  *size = needed;
  std::string bytes = RecordBytes(record);
  std::memcpy(*buffer, bytes.data(), bytes.size());
  return kCopiedOut;
}

std::string RecordBytes(const std::u16string& record) {
  std::string bytes(record.size() * 2, '\0');
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The code units are little-endian in memory already.
  if (!record.empty()) std::memcpy(bytes.data(), record.data(), bytes.size());
#else
  for (size_t i = 0; i < record.size(); ++i) {
    bytes[2 * i] = static_cast<char>(record[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(record[i] >> 8);
  }
#endif
  return bytes;
}

std::u16string RecordText(const void* bytes, size_t byteCount) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::u16string text(byteCount / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return text;
}

}  // namespace vq::mail
