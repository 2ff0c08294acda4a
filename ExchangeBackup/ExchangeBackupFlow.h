// The backup flow of the Exchange mail backup.
//
// Prepare: user log, context check (the information store service), backup
// mode, task header, connection to Exchange and image creation. Then the
// node walk, the image check, the backup copy and the end, which writes the
// user log's end line and releases the connections.
#pragma once

#include <memory>
#include <string>

#include "ExchangeBackup/BackupCopyHandler.h"
#include "ExchangeBackup/BackupModeHandler.h"
#include "ExchangeBackup/ContextHandler.h"
#include "ExchangeBackup/IBackupExecuter.h"
#include "ExchangeBackup/IBackupFlow.h"
#include "ExchangeBackup/ImageFolderLock.h"
#include "ExchangeBackup/UserLogWriter.h"

class CExchangeBackupFlow : public IBackupFlow {
 public:
  // User-log type codes by backup type.
  enum : uint32_t { kTypeFull = 61, kTypeIncremental = 62, kTypeDifferential = 63 };
  // The error kind of a task refused because another backup holds its image
  // folder.
  enum : uint32_t { kErrImageFolderInUse = 0x627 };

  CExchangeBackupFlow();
  ~CExchangeBackupFlow() override;

  vq::ErrorCode Prepare() override;
  vq::ErrorCode HandleBackup() override;
  vq::ErrorCode CheckImage() override;
  vq::ErrorCode HandleBackupCopy() override;
  vq::ErrorCode End(vq::ErrorCode result, bool failed) override;

  // 61, 62 or 63 by the body's backup type (61 without a body).
  static uint32_t TypeCode(const uint8_t* body);

 private:
  // A task refused before its image: the failure line with text in the user
  // log, the text as a step text, the code.
  vq::ErrorCode Refuse(vq::ErrorCode code, const std::u16string& text);

  UserLogWriter userLog_;
  CContextHandler context_;
  CBackupModeHandler mode_;
  CBackupCopyHandler copy_;
  CImageFolderLock folderLock_;
  std::unique_ptr<IBackupExecuter> executer_;
};
