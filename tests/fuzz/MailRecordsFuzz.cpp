// The mail layer's folder and message records and their time texts read
// back from any UTF-16 text. The first byte picks the reader. A folder
// record read back must write and read again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ExchangeBackup/MailAccess/MailFolderRecord.h"
#include "ExchangeBackup/MailAccess/MailMessageRecord.h"
#include "ExchangeBackup/MailAccess/MailRecordText.h"

using namespace vq::mail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::u16string text = RecordText(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const std::u16string written = MailFolderRecord::FromText(text).ToText();
      if (MailFolderRecord::FromText(written).ToText() != written) std::abort();
      break;
    }
    case 1: {
      const MailMessageRecord record = MailMessageRecord::FromText(text);
      (void)MailMessageRecord::FromText(record.ToText());
      break;
    }
    case 2: {
      SYSTEMTIME time{};
      ParseRecordTime(text, &time);
      char16_t buffer[32];
      (void)FormatRecordTime(time, buffer, sizeof(buffer) / sizeof(buffer[0]));
      (void)FormatRecordTime(time);
      (void)ParseEwsTime(text, &time);
      break;
    }
    default: {
      RecordReader reader(text);
      for (int i = 0; i < 64 && !reader.AtEnd(); ++i) {
        (void)reader.NextText();
        (void)reader.NextNumber();
        (void)reader.NextUnsigned();
      }
      break;
    }
  }
  return 0;
}
