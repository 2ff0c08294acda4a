// The one pipe client of the process: made and started at the first manager
// proxy of a 64-bit Windows, started again before each connect request, and
// stopped and destroyed when the library is unloaded, which also ends the
// tool process through its job.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Win32/WinTypes.h"

class CPowerShellPipeClient;
struct ReplyBlock;

struct PipeClientHolder {
  std::unique_ptr<CPowerShellPipeClient> client;
};

// The holder; the first call builds it (and starts a client) and arranges
// its destruction at unload.
PipeClientHolder* GetPipeClientHolder();
// Makes the holder's client when it has none, sets its start flags and
// starts it; 0 on success or when no client could be made, else the start's
// code (the client is stopped again), or for an exception the last error
// (0x02864466 when there is none).
DWORD GetPowerShellPipeClient(PipeClientHolder* holder);
// Stops and destroys the holder's client.
void DestroyPipeClientHolder(PipeClientHolder* holder);
// Destroys the client without stopping it (after an exception).
void DestroyPowerShellPipeClient(PipeClientHolder* holder);

// Forwarders through the process's holder.
PipeClientHolder* PipeClientHolderForCallers();
void StopPipeClient();
// ExecuteCommand of the client; 0x03964005 when there is no client.
DWORD ExecutePipeCommand(const char* text, DWORD length, ReplyBlock** reply);
