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

void AppendTime(std::u16string* text, const SYSTEMTIME& t) {
  *text += VqFormatString(u"%04d%02d%01d%02d%02d%02d%02d%04d", t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour,
                          t.wMinute, t.wSecond, t.wMilliseconds);
}

}  // namespace

uint64_t MessageIdentity(const char16_t* folderName, const SYSTEMTIME& submit, const SYSTEMTIME& delivery,
                         const char16_t* sender, const char16_t* recipients, const char16_t* subject) {
  std::u16string text;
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
