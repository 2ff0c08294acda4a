// The task's user log, kept by the Orlund module: a begin line with the task
// header, failure lines, the copy result and an end line, each one user-log
// record (UserLogRecord.h).
#pragma once

#include <cstdint>

#include "ExchangeBackup/UserLogRecord.h"
#include "ExchangeBackup/VQError.h"

class IOrlund;

class UserLogWriter {
 public:
  // Obtains the Orlund object and opens the log.
  UserLogWriter();
  // Closes and releases the log.
  ~UserLogWriter();
  UserLogWriter(const UserLogWriter&) = delete;
  UserLogWriter& operator=(const UserLogWriter&) = delete;

  // Takes the type code, the command code, the task id and the task name
  // ("Exchange Mirror Check" for a mirror-check command) from the block.
  void SetTask(const void* block, uint32_t typeCode);

  vq::ErrorCode WriteBegin(const char16_t* text);
  vq::ErrorCode WriteEnd(vq::ErrorCode code, const char16_t* text);
  vq::ErrorCode WriteCopyResult(const char16_t* text);
  // An information line that is neither begin nor end: what the task passed
  // over, or the copy result.
  vq::ErrorCode WriteNote(const char16_t* text);
  vq::ErrorCode WriteFailure(vq::ErrorCode code, const char16_t* text);
  // Kind 9 without a log, or for a text of 1024 characters or more; else the
  // module's answer. A null text keeps the record's last text.
  vq::ErrorCode Write(vq::ErrorCode code, const char16_t* text);

  bool IsOpened() const { return opened_; }
  const CUserLogRecord& GetRecord() const { return record_; }

 private:
  IOrlund* orlund_ = nullptr;
  CUserLogRecord record_;
  bool opened_ = false;
};
