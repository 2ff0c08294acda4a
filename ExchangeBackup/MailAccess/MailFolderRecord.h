// The folder record: a folder's data in the image, stored as stream 1 of its
// folder node, so images already written hold it.
//
// UTF-16LE text without byte-order mark; every field is followed by exactly
// one U+0000, the last one included, and nothing follows:
//   1 estimated size     unsigned 64-bit decimal
//   2 sub-folder count   signed 32-bit decimal
//   3 message count      signed 32-bit decimal (of the messages read so far)
//   4 full path          mailbox name and folder names joined by '\'
//   5 name
//   6 comment
//   7 container class    for example "IPF.Note"; may be empty
// Numbers carry no sign, padding or grouping. The reader drops both counts.
//
// Example: the folder Inbox of mailbox box1, 2 sub-folders, estimated size
// 43008: "43008\0" "2\0" "0\0" "box1\Inbox\0" "Inbox\0" "\0" "IPF.Note\0"
// (37 characters, 74 bytes).
#pragma once

#include <cstdint>
#include <string>

namespace vq::mail {

struct MailFolderRecord {
  uint64_t estimatedSize = 0;
  int32_t subFolderCount = 0;
  int32_t messageCount = 0;
  std::u16string fullPath;
  std::u16string name;
  std::u16string comment;
  std::u16string containerClass;

  // The record's text, NULs included (its byte length is twice its size).
  std::u16string ToText() const;
  // Reads a record; a short or damaged text leaves the remaining fields
  // empty. The two counts are read too (callers that restore drop them).
  static MailFolderRecord FromText(const std::u16string& text);
};

}  // namespace vq::mail
