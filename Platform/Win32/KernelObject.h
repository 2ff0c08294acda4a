// Objects behind the handles of this layer (files, tokens).
//
// A handle is the address of a registered object; CloseHandle looks it up in
// the process-wide registry, so a stale or foreign handle is refused with
// ERROR_INVALID_HANDLE instead of being dereferenced.
#pragma once

#include "Platform/Win32/WinTypes.h"

class CVqKernelObject {
 public:
  virtual ~CVqKernelObject() = default;
  // Releases what the object holds; FALSE (with the last error set) keeps the
  // handle open.
  virtual BOOL CloseObject() { return TRUE; }
};

// Registers a new object and returns its handle.
HANDLE VqRegisterHandle(CVqKernelObject* object);

// The registered object of a handle, or null (last error ERROR_INVALID_HANDLE).
CVqKernelObject* VqLookupHandle(HANDLE handle);

// The registered object of a handle when it is of type T, else null.
template <typename T>
T* VqLookupHandleAs(HANDLE handle) {
  T* typed = dynamic_cast<T*>(VqLookupHandle(handle));
  return typed;
}
