#include "ExchangeBackup/MessageID.h"

#include <new>
#include <string>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "Platform/Win32/WideFormat.h"

CMessageID::CMessageID() : text_(new (std::nothrow) char16_t[kTextChars]) {
  if (text_) text_[0] = 0;
}

const char16_t* CMessageID::Format(uint64_t value, bool useCounter) {
  if (!text_) return nullptr;
  last_ = value;
  int n = useCounter ? VqFormat(text_.get(), kTextChars, u"%I64u_%d", value, static_cast<int>(++counter_))
                     : VqFormat(text_.get(), kTextChars, u"%I64u", value);
  return n < 0 ? nullptr : text_.get();
}

const char16_t* CMessageID::NextDuplicate() { return Format(last_, true); }

const char16_t* CMessageID::FormatCopy(uint64_t value, uint64_t key) {
  if (!text_) return nullptr;
  last_ = value;
  return VqFormat(text_.get(), kTextChars, u"%I64u_%I64u", value, key) < 0 ? nullptr : text_.get();
}

namespace {

// The decimal digits of value, with leading zeros up to width ("%0*d").
void AppendDigits(std::u16string* text, unsigned value, int width) {
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) text->push_back(u'0');
  while (n > 0) text->push_back(digits[--n]);
}

// "%04d%02d%01d%02d%02d%02d%02d%04d" of the time's fields.
void AppendTime(std::u16string* text, const SYSTEMTIME& t) {
  AppendDigits(text, t.wYear, 4);
  AppendDigits(text, t.wMonth, 2);
  AppendDigits(text, t.wDayOfWeek, 1);
  AppendDigits(text, t.wDay, 2);
  AppendDigits(text, t.wHour, 2);
  AppendDigits(text, t.wMinute, 2);
  AppendDigits(text, t.wSecond, 2);
  AppendDigits(text, t.wMilliseconds, 4);
}

}  // namespace

uint64_t MessageIdentity(const char16_t* folderName, const SYSTEMTIME& submit, const SYSTEMTIME& delivery,
                         const char16_t* sender, const char16_t* recipients, const char16_t* subject) {
  std::u16string text;
  text.reserve(128);
  if (folderName != nullptr) text += folderName;
  AppendTime(&text, submit);
  AppendTime(&text, delivery);
  if (sender != nullptr) text += sender;
  if (recipients != nullptr) text += recipients;
  if (subject != nullptr) text += subject;
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  uint64_t crc = 0;
  Crc64Block(bytes.data(), static_cast<uint32_t>(bytes.size()), &crc);
  return crc;
}
