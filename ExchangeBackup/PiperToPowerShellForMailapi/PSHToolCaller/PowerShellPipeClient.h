// The process-wide client of the 64-bit tool: starts the tool inside a job,
// waits until it is ready, connects to its pipe, and sends each request as
// one message whose one reply the receive thread hands back.
//
// The ready event of each start is private to this process and to that
// start, the job holds every tool started, and only a tool of the job is
// accepted at the other end of the pipe. Requests are numbered and a reply
// counts only for the request whose number it carries, so a late or repeated
// reply is never taken as the answer to a later request; after a reply
// time-out or a lost connection the tools are ended and the next request
// starts a new one.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FLockEvent.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClient.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeCommunicator.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ReplyBlock.h"

// Results of the client (module 0x64).
enum : DWORD {
  kPshActivateFailed = 0x0FA64467u,
  kPshPipeInitFailed = 0x0F264463u,
  kPshInitException = 0x10264463u,
  kPshReplyTimeout = 0x23564011u,
  kPshConnectionLost = 0x17464465u,
};

// The tool below the host executable's folder, and the name its ready events
// start with.
#define PSHTOOL_RELATIVE_PATH u"x64\\DUVEredAdaRade64"
#define PSHTOOL_EXTENSION u".exe"
#define PSHTOOL_READY_EVENT u"Global\\EVENT_SYNC_IN_PSHTOOL"
#define PSHTOOL_COMMAND_LINE u" -start -se %s"

class CPowerShellPipeClient : public IPipeCommunicator {
 public:
  CPowerShellPipeClient();
  ~CPowerShellPipeClient() override;

  // Starts a tool and connects when not connected; 0 also when the tool did
  // not become ready in time (the requests then fail).
  DWORD Initialize();
  bool ActivatePipeServerProcess(LPCWSTR toolPath);
  // Sends one request and waits for its reply: 0 (with *reply set when a
  // reply came, else null) or an error code.
  DWORD ExecuteCommand(const char* text, DWORD length, ReplyBlock** reply);
  void Stop();
  DWORD InnerStop(bool wait, DWORD value);

  void OnRecv(const BYTE* record, size_t recordSize) override;
  void OnPipeClose(const BYTE* record) override;
  DWORD Send(void* target, const void* data, DWORD size) override;
  bool AcceptsPeer(DWORD processId) override;

  void SetStartFlags(DWORD commandSource, DWORD started) {
    commandSource_ = commandSource;
    started_ = started;
  }
  // Waits for the tool's ready event, for each reply, and between attempts to
  // start the tool; tests shorten them.
  void SetTimeouts(DWORD readyMs, DWORD replyMs, DWORD createRetryMs) {
    readyTimeoutMs_ = readyMs;
    replyTimeoutMs_ = replyMs;
    createRetryMs_ = createRetryMs;
  }
  DWORD LastError() const { return lastError_.load(); }
  CPipeClient* PipeClient() const { return pipeClient_.get(); }
  HANDLE Job() const { return job_; }
  // A request text as the failure log shows it: without the password.
  static std::u16string TextForLog(const char* text, DWORD length);

 private:
  DWORD WaitReply();
  void StoreReply(const BYTE* message, DWORD size);
  void TakeReply(ReplyBlock** reply);
  void DropConnection();
  void StopPortThread();
  static DWORD PortThread(void* port);

  std::unique_ptr<CPipeClient> pipeClient_;
  std::atomic<DWORD> started_{0};
  std::atomic<DWORD> commandSource_{0};
  HANDLE job_ = nullptr;
  HANDLE port_ = nullptr;
  HANDLE portThread_ = nullptr;
  CFLockEvent replyLock_;
  CFLockEvent stopLock_;
  HANDLE replyEvent_ = nullptr;  // under the reply lock
  std::atomic<DWORD> lastError_{0};
  ReplyBlockPtr stored_;   // under the reply lock
  DWORD awaiting_ = 0;     // under the reply lock: the number of the request that waits
  DWORD lastRequest_ = 0;  // the number of the last request sent
  std::atomic<bool> restartPending_{false};
  DWORD readyTimeoutMs_ = 60000;
  DWORD replyTimeoutMs_ = 300000;
  DWORD createRetryMs_ = 500;
  std::u16string readyEventName_;
};
