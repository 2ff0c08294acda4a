// Service control manager over the lab's service table.
//
// The calls, structures and error numbers are those of the Windows service
// control manager, as far as the backup task uses them: open the manager and
// a service, query its status and configuration, change its start type, start
// it, and lock the service database around configuration changes.
//
// The table of services comes from the lab: the file "services.json" in the
// lab folder (environment variable VQ_LAB, else the folder "lab" beside the
// binaries), of the form
//   { "MSExchangeIS": { "state": "stopped", "start": "disabled",
//                       "pollsToRun": 3, "startError": 0 } }
// where "state" is "running", "stopped" or "pending", "start" is "boot",
// "system", "auto", "demand" or "disabled", "pollsToRun" is the number of
// status queries after a start before the service reports running (-1: it
// never does), and "startError" a Win32 error that StartService fails with.
// The environment variable VQ_SERVICES, when set, replaces the file with
// entries "name:state:start[:pollsToRun[:startError]]" separated by ';'.
// Without either, the table holds the information store service, running
// with automatic start.
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/WinTypes.h"

struct VqServiceHandle;
typedef VqServiceHandle* SC_HANDLE;
struct VqServiceLock;
typedef VqServiceLock* SC_LOCK;

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_ALL_ACCESS 0xF003Fu
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_START 0x0010u
#define SERVICE_ALL_ACCESS 0xF01FFu

#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_NO_CHANGE 0xFFFFFFFFu

#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u

#define SERVICE_BOOT_START 0u
#define SERVICE_SYSTEM_START 1u
#define SERVICE_AUTO_START 2u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u

#define SERVICE_ERROR_NORMAL 1u

#define ERROR_SERVICE_DATABASE_LOCKED 1055u
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053u

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};

// Every call sets the thread's last error (GetLastError) on failure.
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
BOOL CloseServiceHandle(SC_HANDLE handle);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize, DWORD* bytesNeeded);
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPath,
                          LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies, LPCWSTR startName,
                          LPCWSTR password, LPCWSTR displayName);
SC_LOCK LockServiceDatabase(SC_HANDLE manager);
BOOL UnlockServiceDatabase(SC_LOCK lock);

// Test interface: the table behind the calls above.
namespace vq {
namespace svc {

struct ServiceEntry {
  std::u16string name;
  DWORD state = SERVICE_RUNNING;
  DWORD startType = SERVICE_AUTO_START;
  int pollsToRun = 0;    // status queries after a start until running; -1 never
  DWORD startError = 0;  // StartService fails with this error when non-zero
};

// Counts of the calls that changed something, per service.
struct ServiceCalls {
  int starts = 0;
  int configChanges = 0;
  int statusQueries = 0;
};

// Drops the table; the next call loads it again from the lab or VQ_SERVICES.
void ResetServiceTable();
// Replaces the whole table (nothing is loaded afterwards until a reset).
void SetServiceTable(const std::vector<ServiceEntry>& entries);
// The entry of a service; false when the table has none of that name.
bool GetServiceEntry(const std::u16string& name, ServiceEntry* entry);
ServiceCalls GetServiceCalls(const std::u16string& name);
// Makes the manager refuse to open (access denied), or the database lock fail.
void SetManagerRefused(bool refused);
void SetDatabaseLockRefused(bool refused);

}  // namespace svc
}  // namespace vq
