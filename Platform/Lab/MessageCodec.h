// The listed properties of a message (Message, less its place in the lab:
// folder, paths, entry id, size, hash, modification time) as bytes, kept in
// the mail index so that a later load of an unchanged file reads no message
// file. Little-endian; texts as UTF-8 with a 4-byte length:
//   1 byte format (2); subject, 1 byte its prefix's length; from and
//   sender (name, address each); to, cc, bcc, reply-to (4-byte count, then
//   name and address each; the sender empty when it is From); submit and delivery time
//   (8 bytes each, the delivery time as the headers give it); message class,
//   Internet message id, In-Reply-To, References; importance (4 bytes);
//   flags (1 byte: 1 text body, 2 HTML body); attachments (4-byte count, then
//   file name, MIME type, Content-ID, 8 bytes size, 1 byte flags: 1 inline,
//   2 embedded message); why it cannot be read (empty when it can).
#pragma once

#include <string>
#include <string_view>

#include "Platform/Lab/LabModel.h"

namespace vq::lab {

class MessageCodec {
 public:
  static std::string Encode(const Message& message);
  // With the delivery time given in place of the message's.
  static std::string Encode(const Message& message, FileTime deliveryTime);
  // False when the bytes are not a whole record of this format; message is
  // then partly filled and must be read again from its file.
  static bool Decode(std::string_view bytes, Message* message);
};

}  // namespace vq::lab
