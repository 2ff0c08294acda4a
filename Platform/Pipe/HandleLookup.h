// The object behind one of the stand-in's handles.
#pragma once

#include "Platform/Win32/KernelObject.h"
#include "Platform/Win32/LastError.h"

namespace vqpipe {

// The registered object of a handle when it is of type T; otherwise null,
// with the last error ERROR_INVALID_HANDLE.
template <typename T>
T* LookupObject(HANDLE handle) {
  T* object = VqLookupHandleAs<T>(handle);
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace vqpipe
