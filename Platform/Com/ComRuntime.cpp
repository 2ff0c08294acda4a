/*
 * Hands out COM objects from a process-wide table that maps a CLSID to a ProgID and a factory.
 * Registration and lookup share one mutex, while apartment state needs none because each thread
 * has its own count and model. A thread first calls CoInitializeEx, may turn a ProgID into a
 * CLSID, then calls CoCreateInstance, which checks forced failures before the table, runs the
 * factory and asks the new object for the wanted interface.
 */
#include "Platform/Com/ComRuntime.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Platform/Com/ComObject.h"
#include "Platform/Win32/WideText.h"

namespace vq::com {

std::atomic<long>& LiveComObjects() {
  static std::atomic<long> count{0};
  return count;
}

namespace {

struct ClassEntry {
  std::u16string progId;
  ClassFactory factory;
  HRESULT failure = S_OK;
};

struct Registry {
  std::mutex lock;
  std::map<GUID, ClassEntry> classes;
  // Kept apart from classes, so a forced failure also works for a CLSID that is not registered and
  // outlasts Register and Unregister.
  std::map<GUID, HRESULT> failures;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

struct ThreadApartment {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadApartment t_apartment;
std::atomic<bool> g_securitySet{false};

}  // namespace

void ComRegistry::Register(REFCLSID clsid, std::u16string progId, ClassFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.classes[clsid] = ClassEntry{std::move(progId), std::move(factory), S_OK};
}

void ComRegistry::Unregister(REFCLSID clsid) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.classes.erase(clsid);
}

bool ComRegistry::IsRegistered(REFCLSID clsid) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.classes.count(clsid) != 0;
}

void ComRegistry::FailCreation(REFCLSID clsid, HRESULT hr) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (SUCCEEDED(hr)) {
    r.failures.erase(clsid);
  } else {
    r.failures[clsid] = hr;
  }
}

void ComRegistry::ClearFailures() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.failures.clear();
}

}  // namespace vq::com

using vq::com::TheRegistry;

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD model) {
  auto& apartment = vq::com::t_apartment;
  // A refused model leaves the count as it was, so that call needs no CoUninitialize. Example:
  // after a first call with model 2, asking for 0 gives RPC_E_CHANGED_MODE, while asking for 2
  // raises the count to 2 and gives S_FALSE.
  if (apartment.count > 0) {
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
  }
  apartment.count = 1;
  apartment.model = model;
  return S_OK;
}

void CoUninitialize() {
  auto& apartment = vq::com::t_apartment;
  // Surplus calls stop at zero instead of going negative. Once at zero, the thread may choose
  // another model.
  if (apartment.count > 0) --apartment.count;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  bool expected = false;
  // The atomic exchange lets one caller win even when threads race.
  return vq::com::g_securitySet.compare_exchange_strong(expected, true) ? S_OK : RPC_E_TOO_LATE;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (vq::com::t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  vq::com::ClassFactory factory;
  {
    auto& r = vq::com::TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto failure = r.failures.find(clsid);
    if (failure != r.failures.end()) return failure->second;
    auto found = r.classes.find(clsid);
    if (found == r.classes.end()) return REGDB_E_CLASSNOTREG;
    // The factory is copied so that it can run after the lock is released; a factory that itself
    // creates or registers classes would otherwise lock the non-recursive mutex twice.
    factory = found->second.factory;
  }
  IUnknown* created = nullptr;
  HRESULT hr = factory(&created);
  if (FAILED(hr)) return hr;
  if (!created) return E_UNEXPECTED;
  hr = created->QueryInterface(iid, object);
  // Drops the reference the factory gave. After a successful QueryInterface the caller's own
  // reference remains; after a failed one this function keeps no hold on the object.
  created->Release();
  return hr;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  return vq::com::GuidFromText(VqWideView(text), clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!clsid || !progId) return E_POINTER;
  std::u16string_view wanted = VqWideView(progId);
  if (!wanted.empty() && wanted.front() == u'{') return CLSIDFromString(progId, clsid);
  auto& r = vq::com::TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& entry : r.classes) {
    const std::u16string& registered = entry.second.progId;
    if (registered.empty()) continue;
    // "A.B" also answers "A.B.<version>" and the other way round.
    bool same = VqWcsICmp(registered.c_str(), std::u16string(wanted).c_str()) == 0;
    // Registered "A.B" and wanted "A.B.1": the unit at index 3 is a dot, so the first 3 units are
    // compared. Without the dot test "A.BC" would match too.
    if (!same && wanted.size() > registered.size() && wanted[registered.size()] == u'.') {
      same = VqWcsNICmp(registered.c_str(), wanted.data(), registered.size()) == 0;
    }
    if (!same && registered.size() > wanted.size() && registered[wanted.size()] == u'.') {
      same = VqWcsNICmp(registered.c_str(), wanted.data(), wanted.size()) == 0;
    }
    if (same) {
      *clsid = entry.first;
      return S_OK;
    }
  }
  return CO_E_CLASSSTRING;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  std::u16string formatted = vq::com::GuidToText(guid, true);
  if (!text || capacity < static_cast<int>(formatted.size()) + 1) return 0;
  VqWcsCopy(text, static_cast<size_t>(capacity), formatted.c_str());
  return static_cast<int>(formatted.size()) + 1;
}
