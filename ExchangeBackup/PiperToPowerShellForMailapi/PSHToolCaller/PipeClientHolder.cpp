#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClientHolder.h"

#include <new>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"
#include "Platform/Win32/LastError.h"

namespace {

constexpr DWORD kHolderException = 0x02864466u;
constexpr DWORD kNoClient = 0x03964005u;
constexpr DWORD kCommandSourceStart = 3;

void InitPipeClientHolder(PipeClientHolder* holder) {
  holder->client = nullptr;
  GetPowerShellPipeClient(holder);
}

// Built on first use, destroyed at unload after everything built later.
struct HolderStatic {
  PipeClientHolder holder;
  HolderStatic() {
    // An exception leaving the constructor would leave the static unbuilt, and the next call would
    // build it again.
    try {
      InitPipeClientHolder(&holder);
    } catch (...) {
      DestroyPowerShellPipeClient(&holder);
    }
  }
  ~HolderStatic() {
    try {
      DestroyPipeClientHolder(&holder);
    } catch (...) {
      DestroyPowerShellPipeClient(&holder);
    }
  }
};

}  // namespace

PipeClientHolder* GetPipeClientHolder() {
  static HolderStatic instance;
  return &instance.holder;
}

DWORD GetPowerShellPipeClient(PipeClientHolder* holder) {
  if (holder == nullptr) return 0;
  try {
    if (holder->client == nullptr) {
      holder->client.reset(new (std::nothrow) CPowerShellPipeClient);
      if (holder->client == nullptr) return 0;
    }
    holder->client->SetStartFlags(kCommandSourceStart, 1);
    const DWORD r = holder->client->Initialize();
    if (r == 0) return 0;
    holder->client->Stop();
    return r;
  } catch (...) {
    const DWORD error = GetLastError();
    return error != 0 ? error : kHolderException;
  }
}

void DestroyPipeClientHolder(PipeClientHolder* holder) {
  if (holder == nullptr || holder->client == nullptr) return;
  holder->client->Stop();
  holder->client.reset();
}

void DestroyPowerShellPipeClient(PipeClientHolder* holder) {
  if (holder == nullptr || holder->client == nullptr) return;
  holder->client.reset();
}

PipeClientHolder* PipeClientHolderForCallers() { return GetPipeClientHolder(); }

void StopPipeClient() {
  PipeClientHolder* holder = GetPipeClientHolder();
  if (holder->client != nullptr) holder->client->Stop();
}

DWORD ExecutePipeCommand(const char* text, DWORD length, ReplyBlock** reply) {
  PipeClientHolder* holder = GetPipeClientHolder();
  if (holder->client == nullptr) return kNoClient;
  return holder->client->ExecuteCommand(text, length, reply);
}
