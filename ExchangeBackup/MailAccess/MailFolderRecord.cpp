/*
 * Writes a folder's fields as NUL-ended text and reads them back; both functions must take the
 * seven fields in the same order, since the text carries no field names.
 */
#include "ExchangeBackup/MailAccess/MailFolderRecord.h"

#include "ExchangeBackup/MailAccess/MailRecordText.h"

namespace vq::mail {

std::u16string MailFolderRecord::ToText() const {
  std::u16string text;
  AppendRecordUnsigned(&text, estimatedSize);
  AppendRecordNumber(&text, subFolderCount);
  AppendRecordNumber(&text, messageCount);
  AppendRecordField(&text, fullPath);
  AppendRecordField(&text, name);
  AppendRecordField(&text, comment);
  AppendRecordField(&text, containerClass);
  return text;
}

MailFolderRecord MailFolderRecord::FromText(const std::u16string& text) {
  MailFolderRecord record;
  RecordReader reader(text);
  record.estimatedSize = reader.NextUnsigned();
  // NextNumber gives 64 bits and the cast narrows them to 32; a text that has already ended gives
  // 0 here.
  record.subFolderCount = static_cast<int32_t>(reader.NextNumber());
  record.messageCount = static_cast<int32_t>(reader.NextNumber());
  record.fullPath = reader.NextText();
  record.name = reader.NextText();
  record.comment = reader.NextText();
  record.containerClass = reader.NextText();
  return record;
}

}  // namespace vq::mail
