#include "ExchangeBackup/MessageID.h"

#include <new>
#include <string>

#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/MailAccess/DecimalText.h"
#include "ExchangeBackup/MailAccess/MailRecordText.h"

CMessageID::CMessageID() : text_(new (std::nothrow) char16_t[kTextChars]) {
  if (text_) text_[0] = 0;
}

const char16_t* CMessageID::Format(uint64_t value, bool useCounter) {
  if (!text_) return nullptr;
  last_ = value;
  // "%I64u" or "%I64u_%d": at most 32 units, well inside the buffer.
  char16_t* end = vq::WriteDecimal(text_.get(), value);
  if (useCounter) {
    *end++ = u'_';
    end = vq::WriteSignedDecimal(end, static_cast<int>(++counter_));
  }
  *end = 0;
  return text_.get();
}

const char16_t* CMessageID::NextDuplicate() { return Format(last_, true); }

const char16_t* CMessageID::FormatCopy(uint64_t value, uint64_t key) {
  if (!text_) return nullptr;
  last_ = value;
  // "%I64u_%I64u": at most 41 units.
  char16_t* end = vq::WriteDecimal(text_.get(), value);
  *end++ = u'_';
  *vq::WriteDecimal(end, key) = 0;
  return text_.get();
}

namespace {

// "%04d%02d%01d%02d%02d%02d%02d%04d" of the time's fields.
void AppendTime(std::u16string* text, const SYSTEMTIME& t) {
  char16_t digits[48];
  char16_t* end = vq::WriteDecimal(digits, t.wYear, 4);
  end = vq::WriteDecimal(end, t.wMonth, 2);
  end = vq::WriteDecimal(end, t.wDayOfWeek, 1);
  end = vq::WriteDecimal(end, t.wDay, 2);
  end = vq::WriteDecimal(end, t.wHour, 2);
  end = vq::WriteDecimal(end, t.wMinute, 2);
  end = vq::WriteDecimal(end, t.wSecond, 2);
  end = vq::WriteDecimal(end, t.wMilliseconds, 4);
  text->append(digits, end);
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
  // The CRC of the text's UTF-16LE bytes.
  uint64_t crc = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  Crc64Block(text.data(), static_cast<uint32_t>(text.size() * 2), &crc);
#else
  const std::string bytes = vq::mail::RecordBytes(text);
  Crc64Block(bytes.data(), static_cast<uint32_t>(bytes.size()), &crc);
#endif
  return crc;
}
