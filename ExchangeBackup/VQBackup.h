// The backup object behind the operation object: it enables the process's
// backup and restore privileges, builds the task's working objects, starts
// the shared singletons, and carries out the seven host operations. Run
// performs one whole backup task on the host's calling thread:
//   "Start"; callback and filter present; helper Configure, StartProgress,
//   CheckParameters, StepBegin, EmailStartTime; flow Prepare, HandleBackup,
//   CheckImage, HandleBackupCopy; then always flow End, and, once
//   configured, helper EmailBody and StepEnd; EndProgress; "End
//   Successfully", "No modification, no backup needed.", "End with failed
//   items" or "Fail". A task that ran to its end (or found nothing changed)
//   while the walk reported failed items returns kind 0x628.
#pragma once

#include "ExchangeBackup/BackupFactory.h"
#include "ExchangeBackup/VQCallbacks.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CVQBackup {
 public:
  explicit CVQBackup(DWORD taskKind);
  ~CVQBackup();
  CVQBackup(const CVQBackup&) = delete;
  CVQBackup& operator=(const CVQBackup&) = delete;

  vq::ErrorCode SetCallBack(VQHostCallback callback, void* context);
  vq::ErrorCode Run(BYTE* commandBlock, DWORD size);
  vq::ErrorCode GetProgress(BYTE* buffer);
  vq::ErrorCode Cancel(DWORD ignored);
  vq::ErrorCode AddFilter(const BYTE* filterBlock);
  DWORD GetEmailText(char16_t* buffer, DWORD* size, vq::ErrorCode* error, DWORD format);

  bool IsStarted() const { return started_ != 0; }
  CBackupFactory* GetFactory() const { return factory_; }

 private:
  int StartUp(DWORD taskKind);
  vq::ErrorCode RunTask(BYTE* commandBlock, DWORD size);

  CBackupFactory* factory_ = nullptr;
  int started_ = 0;
};
