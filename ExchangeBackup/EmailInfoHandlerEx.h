// The e-mail report builder of the Exchange mail backup.
//
// The backup helper feeds it during a task; after the task the host fetches
// the finished text. The text is composed once per task, at the first copy
// after the task, and every new task starts from empty parts.
#pragma once

#include <cstdint>
#include <string>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/EmailInfoBaseT.h"

class IDravix;

class CEmailInfoHandlerEx : public CEmailInfoBaseT<CCommandBody> {
 public:
  // Empties the parts and opens the text for composing again: called at the
  // start of every task.
  void BeginTask();

  void SetStartTime();
  void SetEndTime();
  // Location, file names and total size of the task's image files, asked of
  // the Dravix module; "GetDravixPtr is NULL" without it.
  void SetImageInfo(const CCommandBody& body);
  void SetImageInfoFrom(IDravix* dravix, const char16_t* imagePath, const CCommandBody& body);
  // Status, result and, after a failure other than "nothing changed", the
  // failure's description.
  void SetResult(uint32_t result, uint32_t completed);

  // Characters of the finished text: exact once it is composed, an estimate
  // that is never short before.
  size_t GetTextLength() const;
  // Composes the text when it is not finished yet and copies it (at most
  // capacity characters with the terminator).
  void CopyText(char16_t* buffer, size_t capacity);

  bool IsFinished() const { return finished_ != 0; }

 private:
  std::u16string TailText() const;

  uint32_t finished_ = 0;
};
