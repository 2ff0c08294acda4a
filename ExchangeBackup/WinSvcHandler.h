// Service control of the backup task: opens a service through the service
// control manager, switches a disabled service to demand start, and starts
// it, waiting until it reports running.
//
// The object holds the manager handle, the service handle and the lock of
// the service database while it needs them; the destructor closes whatever
// is still held. Every operation answers 1 (done) or 0 (not done).
#pragma once

#include <string>

#include "Platform/Win32/ServiceControl.h"
#include "Platform/Win32/WinTypes.h"

class CWinSvcHandler {
 public:
  CWinSvcHandler() = default;
  ~CWinSvcHandler();
  CWinSvcHandler(const CWinSvcHandler&) = delete;
  CWinSvcHandler& operator=(const CWinSvcHandler&) = delete;

  BOOL OpenManager(DWORD access = SC_MANAGER_ALL_ACCESS);
  BOOL CloseManager();
  BOOL OpenService(const char16_t* name, DWORD access = SERVICE_ALL_ACCESS);
  BOOL CloseService();
  // Demand start for a disabled service; 1 when it was not disabled or the
  // change succeeded.
  BOOL EnableIfDisabled();
  // Disabled start for a service that is not disabled (the task does not
  // call it).
  BOOL DisableIfEnabled();
  // Waits up to 5 seconds for the running state, then starts the service
  // and waits up to 60 seconds more, polling once a second.
  BOOL StartAndWait();
  BOOL ChangeStartType(DWORD startType);
  BOOL IsDisabled();
  BOOL LockDatabase();
  BOOL UnlockDatabase();

  enum : DWORD {
    kPollsBeforeStart = 5,
    kPollsAfterStart = 60,
    kPollIntervalMs = 1000,
  };

 private:
  BOOL IsRunning();

  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  SC_LOCK lock_ = nullptr;
  std::u16string name_;
};
