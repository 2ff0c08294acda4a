/*
 * Turns a message's data into its record text and back. The text has no field names, so ToText and
 * FromText share one fixed order, and a field added or moved in one shifts what the other reads.
 */
#include "ExchangeBackup/MailAccess/MailMessageRecord.h"

#include "ExchangeBackup/MailAccess/MailRecordText.h"

namespace vq::mail {

std::u16string MailMessageRecord::ToText() const {
  std::u16string text;
  AppendRecordField(&text, FormatRecordTime(deliveryTime));
  AppendRecordField(&text, FormatRecordTime(submitTime));
  // Count and size pass through int32_t, so values from 2147483648 up are written as negative
  // numbers.
  AppendRecordNumber(&text, static_cast<int32_t>(attachmentCount));
  AppendRecordNumber(&text, static_cast<int32_t>(size));
  AppendRecordField(&text, path);
  AppendRecordField(&text, from);
  AppendRecordField(&text, to);
  AppendRecordField(&text, cc);
  AppendRecordField(&text, subject);
  AppendRecordUnsigned(&text, identity);
  AppendRecordField(&text, messageClass);
  return text;
}

MailMessageRecord MailMessageRecord::FromText(const std::u16string& text) {
  MailMessageRecord record;
  RecordReader reader(text);
  ParseRecordTime(reader.NextText(), &record.deliveryTime);
  ParseRecordTime(reader.NextText(), &record.submitTime);
  // The inner cast narrows the 64-bit number, the outer one restores the unsigned value: -1 is
  // read as 4294967295.
  record.attachmentCount = static_cast<uint32_t>(static_cast<int32_t>(reader.NextNumber()));
  record.size = static_cast<uint32_t>(static_cast<int32_t>(reader.NextNumber()));
  record.path = reader.NextText();
  record.from = reader.NextText();
  record.to = reader.NextText();
  record.cc = reader.NextText();
  record.subject = reader.NextText();
  record.identity = reader.NextUnsigned();
  record.messageClass = reader.NextText();
  return record;
}

}  // namespace vq::mail
