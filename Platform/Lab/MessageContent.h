// The bodies and attachments of a lab message, read from its .eml on demand
// (Lab::ReadMessageContent): what the .msg content of a message needs beyond
// the listed properties of Message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Lab/LabModel.h"

namespace vq::lab {

struct EmbeddedMessage;

struct Attachment {
  AttachmentInfo info;
  // The decoded bytes; for an embedded message its RFC 5322 text.
  std::string bytes;
  // An embedded message (message/rfc822) with its own properties and content.
  std::unique_ptr<EmbeddedMessage> message;
};

struct MessageContent {
  std::u16string transportHeaders;      // the header block as it stands
  std::u16string textBody;              // the first text/plain body part
  std::string htmlBody;                 // the first text/html body part, converted to UTF-8
  std::vector<Attachment> attachments;  // in MIME order, as Message::attachments
};

struct EmbeddedMessage {
  Message properties;  // its folder, paths and entry id are empty
  MessageContent content;
};

}  // namespace vq::lab
