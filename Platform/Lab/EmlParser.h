// Reads RFC 5322 messages (.eml) with GMime into the lab model: the listed
// properties (Message) and, on demand, the bodies and attachments
// (MessageContent).
//
// How the properties derive from the message:
//   subject            the decoded Subject; a leading prefix of one to three
//                      letters, ':' and a blank ("RE: ", "AW: ") is the
//                      subject prefix, the rest the normalized subject
//   from, sender       From (first address); Sender, else From
//   to, cc, bcc        the address lists, groups flattened; the display lists
//                      are the names (else the addresses) joined by "; "
//   submit time        Date
//   delivery time      the date of the topmost Received, else Date
//   message class      X-Lab-Message-Class, else "IPM.Note"
//   importance         Importance (low, normal, high), else X-Priority (1-2
//                      high, 4-5 low), else normal
//   bodies             the first text/plain and text/html parts that are not
//                      attachments
//   attachments        every other leaf part and every message/rfc822 part
#pragma once

#include <string>

#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/LabStatus.h"
#include "Platform/Lab/MessageContent.h"

namespace vq::lab {

class EmlParser {
 public:
  // bytes: the file's content; file: its name in errors.
  static LabStatus ReadProperties(const std::string& bytes, const std::string& file, Message* message);
  static LabStatus ReadContent(const std::string& bytes, const std::string& file, MessageContent* content);
};

}  // namespace vq::lab
