// Local message-mode named pipes over Unix-domain stream sockets.
//
// A pipe "\\.\PIPE\<name>" is a socket of the pipe folder (PipeFolder.h),
// reachable only by processes of the same user; both ends also check that
// the peer runs as the same user. Each message travels as a 32-bit
// little-endian length and its bytes, so messages keep their bounds and have
// no size limit of the transport's own.
//
// Server (one connection per handle): CreateNamedPipeW binds the name,
// ConnectNamedPipe waits for a client, DisconnectNamedPipe drops it.
// Client: CreatePipeFileW opens an existing pipe; SetNamedPipeHandleState
// accepts message read mode.
//
// PeekNamedPipe reports in *totalAvailable the size of the next message once
// it has arrived whole (0 while nothing or only part of it is there; it waits
// up to about a second for the rest of a message that has begun). A closed
// or broken peer fails with ERROR_BROKEN_PIPE once every whole message
// received before has been read. ReadPipe reads one message (blocking until
// one is there); a buffer too small takes its first bytes and fails with
// ERROR_MORE_DATA, the rest following in the next read. WritePipe writes one
// whole message.
#pragma once

#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/KernelObject.h"
#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

#define PIPE_ACCESS_DUPLEX 0x3u
#define PIPE_TYPE_MESSAGE 0x4u
#define PIPE_READMODE_BYTE 0x0u
#define PIPE_READMODE_MESSAGE 0x2u
#define PIPE_WAIT 0x0u
#define PIPE_UNLIMITED_INSTANCES 255u

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeout, void* security);
BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);

HANDLE CreatePipeFileW(LPCWSTR name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                       DWORD flagsAndAttributes, HANDLE templateFile);
BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* maxCollectionCount, DWORD* collectDataTimeout);

BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeftThisMessage);
BOOL ReadPipe(HANDLE pipe, void* buffer, DWORD length, DWORD* read);
BOOL WritePipe(HANDLE pipe, const void* data, DWORD length, DWORD* written);

// The process id of the connected peer, as the system saw it at connect time.
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* processId);
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* processId);

}  // namespace vqpipe
