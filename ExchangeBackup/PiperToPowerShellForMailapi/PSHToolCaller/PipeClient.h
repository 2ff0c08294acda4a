// One connection to the tool's pipe, with its receive thread.
#pragma once

#include <atomic>
#include <memory>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FLockEvent.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeCommunicator.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ThreadPipeRecv.h"

// State codes of a pipe client.
enum : DWORD {
  kPipeStateNew = 0x00764461u,
  kPipeStateConnecting = 0x02064462u,
  kPipeStateConnected = 0,
  kPipeStateConnectFailed = 0x04164463u,
  kPipeStateClosing = 0x09064464u,
  kPipeStateClosed = 0x09E64461u,
  kPipeStateBroken = 0x0C664465u,
};

// Send codes.
enum : DWORD {
  kPipeSendNoHandle = 0x0E364465u,
  kPipeSendNoThread = 0x0E964461u,
  kPipeWriteNoHandle = 0x12664465u,
  kPipeSendException = 1627u,
};

// The name of the tool's pipe.
#define QF_PIPE_NAME_FOR_PSHTOOL u"QF_PIPE_NAME_FOR_PSHTOOL"

class CNamedPipe {
 public:
  // Writes the whole message with one write: 0 or the system's error.
  static DWORD SendData(HANDLE pipe, const void* data, DWORD size);
};

class CPipeClient : public IPipeCommunicator {
 public:
  CPipeClient();
  ~CPipeClient() override;

  // Creates the client when *client is null, then connects it.
  static DWORD Initialize(std::unique_ptr<CPipeClient>* client, IPipeCommunicator* owner);

  DWORD Connect(IPipeCommunicator* owner);
  DWORD OpenPipe(LPCWSTR name);
  DWORD StartRecvThread(HANDLE pipe, IPipeCommunicator* target);
  void Close();

  DWORD Send(void* target, const void* data, DWORD size) override;
  void OnRecv(const BYTE* record, size_t recordSize) override;
  void OnPipeClose(const BYTE* record) override;

  DWORD State() const { return state_.load(); }

 private:
  std::atomic<DWORD> state_{kPipeStateNew};
  char16_t name_[MAX_PATH] = {};
  std::atomic<HANDLE> pipe_{INVALID_HANDLE_VALUE};
  CFLockEvent lock_;
  std::atomic<IPipeCommunicator*> owner_{nullptr};
  // The receive thread, and the same thread as the other threads see it:
  // set while it runs, cleared before it goes.
  std::unique_ptr<CThreadPipeRecv> recvThread_;
  std::atomic<CThreadPipeRecv*> recv_{nullptr};
};
