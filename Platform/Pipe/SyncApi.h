// Events and waits over the handles of this layer.
//
// An unnamed event lives in the process. A named event ("Global\<name>",
// "Local\<name>" or a plain name) is a one-byte file of the pipe folder
// (PipeFolder.h), so that another process of the same user can open and set
// it; its waits poll the file. Named events are manual-reset. The process
// that created a named event removes its file when it closes its handle.
#pragma once

#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/KernelObject.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

#define EVENT_ALL_ACCESS 0x1F0003u
#define EVENT_MODIFY_STATE 0x0002u
#define SYNCHRONIZE 0x00100000u

// An object a thread can wait for.
class CVqWaitable : public CVqKernelObject {
 public:
  // WAIT_OBJECT_0 when signalled within the time, else WAIT_TIMEOUT.
  virtual DWORD WaitFor(DWORD timeoutMs) = 0;
};

// Creates an event; a named one is created, or opened when it exists (last
// error ERROR_ALREADY_EXISTS then). With failIfExists set, an existing name
// fails with ERROR_ALREADY_EXISTS instead (a private event).
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreatePrivateEventW(BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for an event, a thread or a process handle: WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED (last error ERROR_INVALID_HANDLE).
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);

}  // namespace vqpipe
