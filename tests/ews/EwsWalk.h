// Walks an opened mailbox through its handles as the backup's node walk
// does, collecting every folder record and message record (and the content
// of each message when asked).
#pragma once

#include <string>
#include <vector>

#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MailFolderRecord.h"
#include "ExchangeBackup/MailAccess/MailMessageRecord.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

// Holds one message as the walk found it. With content not asked for, content stays empty and
// saved keeps its starting 1, so 0 can only come from a SaveMessage that succeeded.
struct WalkedMessage {
  vq::mail::MailMessageRecord record;
  std::string content;  // the .msg bytes, when asked for
  int saved = 1;        // SaveMessage's result, when asked for
};

struct WalkedFolder {
  vq::mail::MailFolderRecord record;
  std::vector<WalkedMessage> messages;
};

// Reads a handle's record in two calls: the first, with a null buffer, must answer -1 and give the
// size in bytes, the second fills the buffer. The text is UTF-16, so a size of 10 makes a string
// of 5 units. Any other answer gives an empty text.
template <class Handle>
std::u16string RecordOf(Handle* handle) {
  uint32_t size = 0;
  void* none = nullptr;
  if (handle->SaveData(&none, &size) != -1) return u"";
  std::u16string text(size / 2, u'\0');
  void* buffer = text.data();
  if (handle->SaveData(&buffer, &size) != 0) return u"";
  return text;
}

// Adds this folder to out before going down into its subfolders, so a parent stands ahead of its
// children in the flat list.
inline void WalkFolder(MapiMailFolder* folder, bool withContent, std::vector<WalkedFolder>* out) {
  WalkedFolder walked;
  walked.record = vq::mail::MailFolderRecord::FromText(RecordOf(folder));
  for (int i = 0; i < folder->GetMailMessageCount(); ++i) {
    MapiMailMessage* message = nullptr;
    // A message that cannot be opened is left out, so the list may be shorter than the folder's
    // count.
    if (folder->GetMailMessage(i, &message) != 0 || message == nullptr) continue;
    WalkedMessage m;
    m.record = vq::mail::MailMessageRecord::FromText(RecordOf(message));
    if (withContent) {
      IMapiBuffer* buffer = nullptr;
      m.saved = message->SaveMessage(&buffer);
      uint64_t size = 0;
      if (m.saved == 0 && buffer != nullptr && buffer->GetSize(&size) == 0) {
        m.content.resize(size);
        uint32_t read = 0;
        buffer->ReadAt(0, m.content.data(), static_cast<uint32_t>(size), &read);
      }
      // The buffer is released whenever one was handed out, even if the save or the size query
      // failed.
      if (buffer != nullptr) buffer->ReleaseRef();
    }
    walked.messages.push_back(std::move(m));
  }
  out->push_back(std::move(walked));
  for (int i = 0; i < folder->GetSubFolderCount(); ++i) {
    MapiMailFolder* sub = nullptr;
    if (folder->GetSubFolderItem(i, &sub) == 0 && sub != nullptr) WalkFolder(sub, withContent, out);
  }
}

inline std::vector<WalkedFolder> WalkMailbox(MapiMailBox* mailbox, bool withContent) {
  std::vector<WalkedFolder> out;
  // A null mailbox gives an empty list; the test comes first so that the count is not asked of it.
  for (int i = 0; mailbox != nullptr && i < mailbox->GetFolderCount(); ++i) {
    MapiMailFolder* folder = nullptr;
    if (mailbox->GetFolderItem(i, &folder) == 0 && folder != nullptr) WalkFolder(folder, withContent, &out);
  }
  return out;
}
