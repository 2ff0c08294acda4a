// The COM runtime of this platform: apartment set-up per thread, class
// creation by CLSID or ProgID from a table of classes that the stand-ins
// register, and the test interface that makes creation fail.
#pragma once

#include <functional>
#include <string>

#include "Platform/Com/ComTypes.h"

#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_MULTITHREADED 0x0u

// Per-thread initialisation count: the first call answers S_OK, later ones
// S_FALSE; a call asking another threading model than the thread has gives
// RPC_E_CHANGED_MODE.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();
// Security set-up: accepted once per process (S_OK), RPC_E_TOO_LATE after.
HRESULT CoInitializeSecurity(void* descriptor, LONG services, void* authServices, void* reserved1,
                             DWORD authenticationLevel, DWORD impersonationLevel, void* authList, DWORD capabilities,
                             void* reserved3);
// Creates an object of a registered class and asks it for iid. A class not
// registered: REGDB_E_CLASSNOTREG; aggregation is not offered
// (CLASS_E_NOAGGREGATION). Creation needs CoInitialize on the thread
// (CO_E_NOTINITIALIZED).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
// CLSID of a registered ProgID ("Vendor.Class" or "Vendor.Class.1"), or a
// "{...}" text; CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// Writes "{...}" (38 units and U+0000) into text; returns the units written
// with the terminator, 0 when capacity is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);

namespace vq::com {

// Makes a new object (one reference) or fails with an HRESULT.
typedef std::function<HRESULT(IUnknown** object)> ClassFactory;

class ComRegistry {
 public:
  // Registers (or replaces) a class; progId may be empty.
  static void Register(REFCLSID clsid, std::u16string progId, ClassFactory factory);
  static void Unregister(REFCLSID clsid);
  static bool IsRegistered(REFCLSID clsid);
  // Test interface: creation of clsid answers hr until cleared (S_OK clears).
  static void FailCreation(REFCLSID clsid, HRESULT hr);
  static void ClearFailures();
};

// Runs CoInitialize for a scope and the matching CoUninitialize.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitialize(nullptr)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace vq::com
