// The message record: a message's data in the image, stored as stream 1 of
// its message node (the content, a .msg file, is stream 10).
//
// UTF-16LE text without byte-order mark; every field is followed by exactly
// one U+0000, the last one included, and nothing follows:
//    1 delivery time     time text (MailRecordText.h), 26 characters
//    2 submit time       time text
//    3 attachment count  signed 32-bit decimal; 0 in a backup
//    4 size              the size's 32 bits as a signed decimal (3000000000
//                        is written -1294967296 and read back to the same bits)
//    5 path              the folder's full path followed by one '\'
//    6 from              the sender's display name
//    7 to                display list of the To recipients
//    8 cc                display list of the Cc recipients
//    9 subject           subject prefix immediately followed by the subject
//   10 identity          unsigned 64-bit decimal of the message identity
//   11 message class     for example "IPM.Note"
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/Clock.h"

namespace vq::mail {

struct MailMessageRecord {
  SYSTEMTIME deliveryTime{};
  SYSTEMTIME submitTime{};
  uint32_t attachmentCount = 0;
  uint32_t size = 0;
  std::u16string path;
  std::u16string from;
  std::u16string to;
  std::u16string cc;
  std::u16string subject;
  uint64_t identity = 0;
  std::u16string messageClass;

  std::u16string ToText() const;
  // Reads a record; times that cannot be read are 0, and a short text leaves
  // the remaining fields empty.
  static MailMessageRecord FromText(const std::u16string& text);
};

}  // namespace vq::mail
