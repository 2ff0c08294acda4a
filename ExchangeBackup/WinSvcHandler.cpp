#include "ExchangeBackup/WinSvcHandler.h"

#include <memory>
#include <new>

#include "ExchangeBackup/DiagLog.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/LastError.h"

CWinSvcHandler::~CWinSvcHandler() {
  // Handles are released in reverse order, since the lock and the service were both obtained
  // through the manager.
  UnlockDatabase();
  CloseService();
  CloseManager();
}

BOOL CWinSvcHandler::OpenManager(DWORD access) {
  // An open manager is kept with the access it already has; other rights need CloseManager first.
  if (manager_ != nullptr) return TRUE;
  manager_ = OpenSCManagerW(nullptr, nullptr, access);
  return manager_ != nullptr ? TRUE : FALSE;
}

BOOL CWinSvcHandler::CloseManager() {
  if (manager_ == nullptr) return FALSE;
  CloseServiceHandle(manager_);
  manager_ = nullptr;
  return TRUE;
}

BOOL CWinSvcHandler::OpenService(const char16_t* name, DWORD access) {
  if (manager_ == nullptr || name == nullptr) return FALSE;
  // The earlier service is closed before the new one is tried, so a failed open leaves no service
  // open.
  CloseService();
  service_ = OpenServiceW(manager_, name, access);
  if (service_ == nullptr) return FALSE;
  name_ = name;
  return TRUE;
}

BOOL CWinSvcHandler::CloseService() {
  if (service_ == nullptr) return FALSE;
  CloseServiceHandle(service_);
  service_ = nullptr;
  name_.clear();
  return TRUE;
}

BOOL CWinSvcHandler::EnableIfDisabled() {
  if (!IsDisabled()) return TRUE;
  if (!ChangeStartType(SERVICE_DEMAND_START)) return FALSE;
  // The task changed a setting of the server: say so in the diagnostic log.
  const std::u16string line = u"Service " + name_ + u" was disabled, start type set to demand start";
  FrameLogInfo(line.c_str());
  return TRUE;
}

BOOL CWinSvcHandler::DisableIfEnabled() {
  if (IsDisabled()) return TRUE;
  return ChangeStartType(SERVICE_DISABLED);
}

BOOL CWinSvcHandler::IsRunning() {
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service_, &status)) return FALSE;
  return status.dwCurrentState == SERVICE_RUNNING ? TRUE : FALSE;
}

BOOL CWinSvcHandler::StartAndWait() {
  if (service_ == nullptr) return FALSE;
  // A service that is already starting gets 5 polls of 1000 ms to report running before a start is
  // requested. A stopped one therefore waits the full 5 seconds first.
  for (DWORD i = 0; i < kPollsBeforeStart; ++i) {
    if (IsRunning()) return TRUE;
    Sleep(kPollIntervalMs);
  }
  if (!StartServiceW(service_, 0, nullptr)) return FALSE;
  for (DWORD i = 0; i < kPollsAfterStart; ++i) {
    if (IsRunning()) return TRUE;
    Sleep(kPollIntervalMs);
  }
  return FALSE;
}

BOOL CWinSvcHandler::ChangeStartType(DWORD startType) {
  if (manager_ == nullptr || service_ == nullptr) return FALSE;
  if (!LockDatabase()) return FALSE;
  const BOOL changed = ChangeServiceConfigW(service_, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
  UnlockDatabase();
  return changed ? TRUE : FALSE;
}

BOOL CWinSvcHandler::IsDisabled() {
  // FALSE means either that the service is not disabled or that its start type could not be read.
  if (manager_ == nullptr || service_ == nullptr) return FALSE;
  if (!LockDatabase()) return FALSE;
  DWORD needed = 0;
  // This call passes no buffer on purpose: it is expected to fail with ERROR_INSUFFICIENT_BUFFER
  // and to leave the required size in needed.
  if (!QueryServiceConfigW(service_, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    UnlockDatabase();
    return FALSE;
  }
  if (needed < sizeof(QUERY_SERVICE_CONFIGW)) {
    UnlockDatabase();
    return FALSE;
  }
  // Pointer-aligned storage for the structure and its texts.
  std::unique_ptr<uint64_t[]> buffer(new (std::nothrow) uint64_t[(needed + sizeof(uint64_t) - 1) / sizeof(uint64_t)]);
  if (!buffer) {
    UnlockDatabase();
    return FALSE;
  }
  QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
  if (!QueryServiceConfigW(service_, config, needed, &needed)) {
    UnlockDatabase();
    return FALSE;
  }
  const DWORD startType = config->dwStartType;
  if (!UnlockDatabase()) return FALSE;
  return startType == SERVICE_DISABLED ? TRUE : FALSE;
}

BOOL CWinSvcHandler::LockDatabase() {
  if (manager_ == nullptr) return FALSE;
  // Locks are not counted. A lock the caller already holds is reused here, and the first
  // UnlockDatabase ends it, including the one inside IsDisabled or ChangeStartType.
  if (lock_ != nullptr) return TRUE;
  lock_ = LockServiceDatabase(manager_);
  return lock_ != nullptr ? TRUE : FALSE;
}

BOOL CWinSvcHandler::UnlockDatabase() {
  if (lock_ == nullptr) return FALSE;
  const BOOL unlocked = UnlockServiceDatabase(lock_);
  // The handle is dropped even when unlocking fails, so it is not used a second time and the next
  // LockDatabase asks for a new lock.
  lock_ = nullptr;
  return unlocked;
}
