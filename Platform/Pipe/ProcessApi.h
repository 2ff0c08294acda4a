// Process creation and the job objects that hold processes.
//
// CreateProcessW starts a program (a Windows path, mapped by PathMap.h; a
// trailing ".exe" that names no file is dropped) with the command line split
// at spaces into its arguments. A process created suspended stops before its
// program starts; ResumeThread on its thread handle lets it go.
//
// A job is a set of process groups: the first process assigned leads a new
// group, later ones join it (or lead a new one when it has ended).
// TerminateJobObject kills every group of the job and collects the ended
// processes, so none is left behind; a process or group whose end was
// collected already is not signalled again (its id may belong to another
// process by then). Jobs have no names: each CreateJobObjectW
// makes a new job private to its process. A job associated with a completion
// port posts JOB_OBJECT_MSG_EXIT_PROCESS under its key for each process it
// ends.
#pragma once

#include <vector>

#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Pipe/SyncApi.h"
#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

#define CREATE_SUSPENDED 0x00000004u

struct STARTUPINFOW {
  DWORD cb;
  DWORD reserved[16];
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, void* processSecurity, void* threadSecurity,
                    BOOL inheritHandles, DWORD flags, void* environment, LPCWSTR folder, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* info);
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the process runs, then its exit status (128 + signal
// number for a process ended by a signal).
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);

#define JobObjectEndOfJobTimeInformation 6
#define JobObjectAssociateCompletionPortInformation 7
#define JOB_OBJECT_POST_AT_END_OF_JOB 1u
#define JOB_OBJECT_MSG_EXIT_PROCESS 7u

struct JOBOBJECT_END_OF_JOB_TIME_INFORMATION {
  DWORD EndOfJobTimeAction;
};

struct JOBOBJECT_ASSOCIATE_COMPLETION_PORT {
  void* CompletionKey;
  HANDLE CompletionPort;
};

HANDLE CreateJobObjectW(void* security, LPCWSTR name);
BOOL SetInformationJobObject(HANDLE job, int infoClass, void* info, DWORD size);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
BOOL TerminateJobObject(HANDLE job, UINT exitCode);
// Whether a process id is one of the job's processes (ended ones included
// until the job collects them).
BOOL IsProcessIdInJob(HANDLE job, DWORD processId, BOOL* result);
// The ids of the job's processes that still run.
BOOL QueryJobProcessIds(HANDLE job, std::vector<DWORD>* ids);

}  // namespace vqpipe
