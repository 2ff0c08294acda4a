// The text form shared by the folder and message records: UTF-16 fields, each
// followed by one U+0000, and the times of the message record.
//
// Time text: "%04d-%02d-%02d-%02d %02d:%02d:%02d:%03d" with year, month, day,
// day of week (0 = Sunday), hour, minute, second and milliseconds, for
// example 2009-03-15-00 08:05:09:120.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Win32/Clock.h"

namespace vq::mail {

// Writes the time text into buffer (capacity in characters, at most 32
// used). Returns its length, or -1 when it does not fit.
int FormatRecordTime(const SYSTEMTIME& time, char16_t* buffer, size_t capacity);
std::u16string FormatRecordTime(const SYSTEMTIME& time);
// Reads the eight numbers of the time text; a number that cannot be read is
// 0, and so is every one after it.
void ParseRecordTime(std::u16string_view text, SYSTEMTIME* time);
// The adapters' time text "%04d-%02d-%02d %02d:%02d:%02d"; day of week and
// milliseconds are 0. False when fewer than six numbers can be read (the
// numbers read stay set, the others are 0).
bool ParseEwsTime(std::u16string_view text, SYSTEMTIME* time);

// Appends one field: the text and its U+0000.
void AppendRecordField(std::u16string* record, std::u16string_view text);
void AppendRecordNumber(std::u16string* record, int64_t value);
void AppendRecordUnsigned(std::u16string* record, uint64_t value);

// Reads the fields of a record in order. A record that ends early yields
// empty fields (and 0 for numbers) from there on; a field ends at its U+0000
// or at the end of the text.
class RecordReader {
 public:
  explicit RecordReader(std::u16string_view text) : text_(text) {}
  std::u16string NextText();
  // A decimal number; leading white space is skipped, a leading '-' is
  // taken, reading stops at the first other character. No digits: 0.
  int64_t NextNumber();
  uint64_t NextUnsigned();
  bool AtEnd() const { return pos_ >= text_.size(); }

 private:
  std::u16string_view NextField();
  std::u16string_view text_;
  size_t pos_ = 0;
};

// Hands a record to a caller: kCopiedOut with the bytes in *buffer;
// kCopyTooSmall when *size is below the record's byte length (stored in
// *size, the buffer untouched).
enum CopyRecordResult { kCopiedOut = 0, kCopyTooSmall = -1 };
int CopyRecordOut(const std::u16string& record, void** buffer, uint32_t* size);

// The record bytes (UTF-16LE) of a text, and back. Odd trailing bytes are
// dropped.
std::string RecordBytes(const std::u16string& record);
std::u16string RecordText(const void* bytes, size_t byteCount);

}  // namespace vq::mail
