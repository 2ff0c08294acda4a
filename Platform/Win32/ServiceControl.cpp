#include "Platform/Win32/ServiceControl.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Platform/Win32/LastError.h"
#include "Platform/Win32/LibraryLoader.h"
#include "Platform/Win32/WideText.h"

// Holds the service's name rather than a pointer to its record, so refilling the table cannot
// leave a handle dangling; each call looks the name up again.
struct VqServiceHandle {
  bool isManager = false;
  std::u16string name;  // the service's name, for a service handle
};

struct VqServiceLock {
  int unused = 0;
};

namespace {

using vq::svc::ServiceCalls;
using vq::svc::ServiceEntry;

const char16_t kInformationStore[] = u"MSExchangeIS";

std::u16string Widen(const std::string& text) { return VqUtf8ToWide(text); }

struct ServiceRecord {
  ServiceEntry entry;
  // Status queries that will still report the pending state before the service runs.
  int pollsLeft = 0;
  ServiceCalls calls;
  // Texts handed out by QueryServiceConfigW.
  std::u16string binaryPath;
  std::u16string displayName;
};

bool ParseState(const std::string& text, DWORD* state) {
  if (text == "running")
    *state = SERVICE_RUNNING;
  else if (text == "stopped")
    *state = SERVICE_STOPPED;
  else if (text == "pending")
    *state = SERVICE_START_PENDING;
  else
    return false;
  return true;
}

bool ParseStart(const std::string& text, DWORD* start) {
  if (text == "boot")
    *start = SERVICE_BOOT_START;
  else if (text == "system")
    *start = SERVICE_SYSTEM_START;
  else if (text == "auto")
    *start = SERVICE_AUTO_START;
  else if (text == "demand")
    *start = SERVICE_DEMAND_START;
  else if (text == "disabled")
    *start = SERVICE_DISABLED;
  else
    return false;
  return true;
}

class ServiceTable {
 public:
  static ServiceTable& Get() {
    static ServiceTable table;
    return table;
  }

  std::mutex mutex;
  std::map<std::u16string, ServiceRecord> services;
  bool loaded = false;
  bool managerRefused = false;
  bool lockRefused = false;
  bool locked = false;
  // The handles and locks handed out and not yet closed: a closed or unknown
  // one is refused with ERROR_INVALID_HANDLE, as the system does.
  std::set<const VqServiceHandle*> handles;
  std::set<const VqServiceLock*> locks;

  bool IsOpen(SC_HANDLE handle) const { return handle != nullptr && handles.count(handle) != 0; }
  // IsOpen comes first because a closed handle points at freed memory and must not be
  // dereferenced.
  bool IsManager(SC_HANDLE handle) const { return IsOpen(handle) && handle->isManager; }

  void EnsureLoaded() {
    if (loaded) return;
    loaded = true;
    services.clear();
    std::vector<ServiceEntry> entries;
    // The first source that returns true wins, even with no entries: VQ_SERVICES set to an empty
    // text gives an empty table, not the default service.
    if (!LoadFromEnvironment(&entries) && !LoadFromLab(&entries)) {
      ServiceEntry store;
      store.name = kInformationStore;
      entries.push_back(store);
    }
    Fill(entries);
  }

  // Replaces the whole table, so call counts and changed settings start afresh. If two entries
  // share a name, the later one wins.
  void Fill(const std::vector<ServiceEntry>& entries) {
    services.clear();
    for (const ServiceEntry& e : entries) {
      ServiceRecord record;
      record.entry = e;
      record.pollsLeft = e.state == SERVICE_START_PENDING ? e.pollsToRun : 0;
      record.displayName = e.name;
      record.binaryPath = u"/usr/lib/exchange/" + e.name;
      services[e.name] = record;
    }
  }

 private:
  // Items are separated by ';' and their fields by ':', as name:state:start[:polls[:error]].
  // "Store:stopped:auto:2" is a stopped service that starts automatically and stays pending for
  // two queries. Items with fewer than three fields or an unknown word are skipped.
  static bool LoadFromEnvironment(std::vector<ServiceEntry>* entries) {
    const char* text = std::getenv("VQ_SERVICES");
    if (text == nullptr) return false;
    std::stringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
      if (item.empty()) continue;
      std::vector<std::string> fields;
      std::stringstream parts(item);
      std::string field;
      while (std::getline(parts, field, ':')) fields.push_back(field);
      if (fields.size() < 3) continue;
      ServiceEntry e;
      e.name = Widen(fields[0]);
      if (!ParseState(fields[1], &e.state) || !ParseStart(fields[2], &e.startType)) continue;
      if (fields.size() > 3) e.pollsToRun = std::atoi(fields[3].c_str());
      // Base 0 accepts decimal and 0x forms alike; text that is not a number gives 0, which
      // StartServiceW takes as no error.
      if (fields.size() > 4) e.startError = static_cast<DWORD>(std::strtoul(fields[4].c_str(), nullptr, 0));
      entries->push_back(e);
    }
    return true;
  }

  // The lab named by VQ_LAB, else the lab beside the binaries.
  static std::string LabFolder() {
    const char* lab = std::getenv("VQ_LAB");
    if (lab != nullptr && *lab != 0) return lab;
    return LibraryLoader::ModuleFolder() + "/lab";
  }

  static bool LoadFromLab(std::vector<ServiceEntry>* entries) {
    std::ifstream in(LabFolder() + "/services.json");
    if (!in) return false;
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (!it.value().is_object()) continue;
      ServiceEntry e;
      e.name = Widen(it.key());
      const nlohmann::json& v = it.value();
      if (v.contains("state") && v["state"].is_string() && !ParseState(v["state"].get<std::string>(), &e.state))
        continue;
      if (v.contains("start") && v["start"].is_string() && !ParseStart(v["start"].get<std::string>(), &e.startType))
        continue;
      if (v.contains("pollsToRun") && v["pollsToRun"].is_number_integer()) e.pollsToRun = v["pollsToRun"].get<int>();
      if (v.contains("startError") && v["startError"].is_number_unsigned()) e.startError = v["startError"].get<DWORD>();
      entries->push_back(e);
    }
    return true;
  }
};

// The record of a service handle; null with ERROR_INVALID_HANDLE for a null
// handle, a manager handle or a service the table lacks.
ServiceRecord* FindService(ServiceTable& table, SC_HANDLE handle) {
  // The open test must come first, since it decides whether the handle may be dereferenced at all.
  auto it = !table.IsOpen(handle) || handle->isManager ? table.services.end() : table.services.find(handle->name);
  if (it == table.services.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// Copies a text into the tail of a configuration buffer.
LPWSTR PlaceText(BYTE*& cursor, const std::u16string& text) {
  LPWSTR out = reinterpret_cast<LPWSTR>(cursor);
  // One unit more than the size is copied to take the terminator along. The cursor then moves past
  // it to where the next text goes.
  std::memcpy(cursor, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  cursor += (text.size() + 1) * sizeof(char16_t);
  return out;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.EnsureLoaded();
  if (table.managerRefused) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The caller owns the handle until CloseServiceHandle; the table records the pointer only to
  // recognise it later.
  SC_HANDLE handle = new VqServiceHandle;
  handle->isManager = true;
  table.handles.insert(handle);
  return handle;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  if (!table.IsManager(manager)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  table.EnsureLoaded();
  std::u16string key(name);
  // The name must match the table's key exactly, including case.
  if (table.services.find(key) == table.services.end()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  SC_HANDLE handle = new VqServiceHandle;
  handle->name = key;
  table.handles.insert(handle);
  return handle;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  // Erasing both checks the handle and retires it, so a second close fails here instead of
  // deleting twice.
  if (handle == nullptr || table.handles.erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete handle;
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  ServiceRecord* record = FindService(table, service);
  if (record == nullptr) return FALSE;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  record->calls.statusQueries++;
  if (record->entry.state == SERVICE_START_PENDING && record->pollsLeft >= 0) {
    if (record->pollsLeft == 0)
      record->entry.state = SERVICE_RUNNING;
    else
      record->pollsLeft--;
  }
  std::memset(status, 0, sizeof(*status));
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = record->entry.state;
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  ServiceRecord* record = FindService(table, service);
  if (record == nullptr) return FALSE;
  // Counted before the checks, so refused starts are included.
  record->calls.starts++;
  if (record->entry.startType == SERVICE_DISABLED) {
    SetLastError(ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  // A pending service is refused here as well, so a second start cannot reset its countdown.
  if (record->entry.state != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  // The configured error leaves the service stopped, so each later start fails in the same way.
  if (record->entry.startError != 0) {
    SetLastError(record->entry.startError);
    return FALSE;
  }
  record->entry.state = SERVICE_START_PENDING;
  record->pollsLeft = record->entry.pollsToRun;
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize, DWORD* bytesNeeded) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  ServiceRecord* record = FindService(table, service);
  if (record == nullptr) return FALSE;
  if (bytesNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Texts follow the structure: binary path, group, dependencies (double
  // terminated), start name, display name.
  const std::u16string empty;
  const DWORD textBytes = static_cast<DWORD>(
      (record->binaryPath.size() + 1 + 1 + 2 + 1 + record->displayName.size() + 1) * sizeof(char16_t));
  const DWORD needed = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW)) + textBytes;
  if (config == nullptr || bufferSize < needed) {
    *bytesNeeded = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* cursor = reinterpret_cast<BYTE*>(config) + sizeof(QUERY_SERVICE_CONFIGW);
  config->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  config->dwStartType = record->entry.startType;
  config->dwErrorControl = SERVICE_ERROR_NORMAL;
  config->lpBinaryPathName = PlaceText(cursor, record->binaryPath);
  config->lpLoadOrderGroup = PlaceText(cursor, empty);
  config->dwTagId = 0;
  config->lpDependencies = PlaceText(cursor, std::u16string(1, u'\0'));
  config->lpServiceStartName = PlaceText(cursor, empty);
  config->lpDisplayName = PlaceText(cursor, record->displayName);
  *bytesNeeded = needed;
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD, DWORD startType, DWORD, LPCWSTR, LPCWSTR, DWORD*, LPCWSTR, LPCWSTR,
                          LPCWSTR, LPCWSTR displayName) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  ServiceRecord* record = FindService(table, service);
  if (record == nullptr) return FALSE;
  if (startType != SERVICE_NO_CHANGE) {
    if (startType > SERVICE_DISABLED) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    record->entry.startType = startType;
  }
  if (displayName != nullptr) record->displayName = displayName;
  record->calls.configChanges++;
  return TRUE;
}

SC_LOCK LockServiceDatabase(SC_HANDLE manager) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  if (!table.IsManager(manager)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // One lock can be held at a time; a second request fails at once rather than waiting.
  if (table.lockRefused || table.locked) {
    SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
    return nullptr;
  }
  table.locked = true;
  SC_LOCK lock = new VqServiceLock;
  table.locks.insert(lock);
  return lock;
}

BOOL UnlockServiceDatabase(SC_LOCK lock) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  if (lock == nullptr || table.locks.erase(lock) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reached only with a lock from the set, so an unknown pointer cannot release the database.
  table.locked = false;
  delete lock;
  return TRUE;
}

namespace vq {
namespace svc {

void ResetServiceTable() {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  // Makes the next EnsureLoaded read the sources again. Open handles stay registered and can still
  // be closed, but service handles find no record until the table is filled.
  table.loaded = false;
  table.services.clear();
  table.managerRefused = false;
  table.lockRefused = false;
  table.locked = false;
}

void SetServiceTable(const std::vector<ServiceEntry>& entries) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  // Marked as loaded so that a later EnsureLoaded does not overwrite these entries.
  table.loaded = true;
  table.Fill(entries);
}

bool GetServiceEntry(const std::u16string& name, ServiceEntry* entry) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.EnsureLoaded();
  auto it = table.services.find(name);
  if (it == table.services.end()) return false;
  // A null entry makes the call a plain test of whether the service exists.
  if (entry != nullptr) *entry = it->second.entry;
  return true;
}

ServiceCalls GetServiceCalls(const std::u16string& name) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  // Does not load the table: before first use, as for an unknown name, the result is a default
  // ServiceCalls.
  auto it = table.services.find(name);
  return it == table.services.end() ? ServiceCalls() : it->second.calls;
}

void SetManagerRefused(bool refused) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  // Affects later OpenSCManagerW calls only; manager handles already open keep working.
  table.managerRefused = refused;
}

void SetDatabaseLockRefused(bool refused) {
  ServiceTable& table = ServiceTable::Get();
  std::lock_guard<std::mutex> guard(table.mutex);
  // A lock already held is not released by this; only new requests are refused.
  table.lockRefused = refused;
}

}  // namespace svc
}  // namespace vq
