// Builds the three working objects of a task kind and owns them: the backup
// helper, the backup flow and the progress handler. Only task kind 10 (the
// Exchange mail backup) is built.
#pragma once

#include "ExchangeBackup/IBackupFlow.h"
#include "ExchangeBackup/IBackupHelper.h"
#include "ExchangeBackup/ProgressHandler.h"
#include "Platform/Win32/WinTypes.h"

class CBackupFactory {
 public:
  enum : DWORD { kTaskKindExchangeMail = 10 };

  CBackupFactory() = default;
  ~CBackupFactory();
  CBackupFactory(const CBackupFactory&) = delete;
  CBackupFactory& operator=(const CBackupFactory&) = delete;

  // Kind 10: 0, or kind 8 when an object cannot be built; the other known
  // task kinds: kind 6; any other: kind 9.
  vq::ErrorCode Create(DWORD taskKind);
  void Release();

  IBackupHelper* GetHelper() const { return helper_; }
  IBackupFlow* GetFlow() const { return flow_; }
  IProgressHandler* GetProgressHandler() const { return progress_; }

 private:
  IBackupHelper* helper_ = nullptr;
  IBackupFlow* flow_ = nullptr;
  IProgressHandler* progress_ = nullptr;
};
