// I/O completion ports as packet queues: packets are posted (by callers and
// by the job objects associated with the port) and taken one at a time.
// Closing the port wakes every waiter, whose wait then fails with
// ERROR_ABANDONED_WAIT_0.
#pragma once

#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

struct OVERLAPPED;

// Only an unbound port is supported (file INVALID_HANDLE_VALUE, no port).
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key, DWORD threads);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped);
// Takes the next packet, waiting up to timeoutMs: FALSE with WAIT_TIMEOUT as
// the last error after the time, ERROR_ABANDONED_WAIT_0 once the port closed.
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD timeoutMs);

}  // namespace vqpipe
