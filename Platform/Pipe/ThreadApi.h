// System threads with handles: created, polled for their exit code, waited
// for and, as a last resort, terminated.
//
// TerminateThread cancels the thread at its next blocking call (a sleep, a
// wait, a read): the thread's stack is unwound and its exit code becomes the
// given code. A thread that never blocks cannot be terminated. Closing the
// handle of a finished thread joins it; closing that of a running thread lets
// it run on detached.
#pragma once

#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Pipe/SyncApi.h"
#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

typedef DWORD (*LPTHREAD_START_ROUTINE)(void* param);

// The system name of every thread made here, so that they can be told apart
// from the process's other threads.
#define VQ_THREAD_NAME "vqpipe-thread"

// Starts routine(param) on a new thread; null (last error set) when the system
// refused. stackSize 0 is the default stack; creation flags are not supported.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE routine, void* param, DWORD flags,
                    DWORD* threadId);
// STILL_ACTIVE while the thread runs, then its result.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

}  // namespace vqpipe

namespace vqtest {

// The next count thread creations fail as when the system is out of memory.
void FailThreadCreation(unsigned count);

}  // namespace vqtest
