// Names of message nodes: the message identity as unsigned decimal text.
// Messages that share an identity in one folder (copies: same times,
// sender, recipients and subject) are each named by the identity, "_" and
// the message's own key (the CRC-64 of its entry id), so a copy keeps its
// name from one backup to the next whatever is added or removed around it,
// and a name never passes from one copy to another. Only without a key, or
// when two copies' keys meet, a counter numbers the later copy.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Win32/Clock.h"

class CMessageID {
 public:
  static constexpr size_t kTextChars = 260;

  CMessageID();
  CMessageID(const CMessageID&) = delete;
  CMessageID& operator=(const CMessageID&) = delete;

  // The decimal text of value (with useCounter: "%s_%d" with the counter
  // raised first); null without a text buffer.
  const char16_t* Format(uint64_t value, bool useCounter);
  // Raises the counter and names the last formatted identity with it.
  const char16_t* NextDuplicate();
  // "%I64u_%I64u" of the identity and a copy's own key; null without a text
  // buffer.
  const char16_t* FormatCopy(uint64_t value, uint64_t key);
  // A new folder: duplicates are numbered from 1 again.
  void BeginFolder() { counter_ = 0; }

  bool HasBuffer() const { return text_ != nullptr; }

 private:
  uint64_t counter_ = 0;
  uint64_t last_ = 0;
  std::unique_ptr<char16_t[]> text_;
};

// The identity of a message: the CRC-64 over the UTF-16 bytes of the folder
// name, the submit and delivery times (each "%04d%02d%01d%02d%02d%02d%02d%04d":
// year, month, day of the week, day, hour, minute, second, milliseconds),
// the sender, the recipients and the subject.
uint64_t MessageIdentity(const char16_t* folderName, const SYSTEMTIME& submit, const SYSTEMTIME& delivery,
                         const char16_t* sender, const char16_t* recipients, const char16_t* subject);
