// The receive thread of a pipe connection: one thread that peeks at the pipe,
// reads each message as it arrives and hands it to its callback target, and
// reports a broken pipe once. Once attached, the pipe handle belongs to this
// object: stopping it disconnects and closes the pipe.
#pragma once

#include <cstddef>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FRCommand.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FRThread.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeCommunicator.h"

class CThreadPipeRecv : public CFRThread, public IFRCommand {
 public:
  CThreadPipeRecv() = default;
  ~CThreadPipeRecv() override;

  // 0, or 87 when the handle is 0 or invalid or the target is missing.
  DWORD Attach(HANDLE pipe, IPipeCommunicator* target);

  // One receive step: the last system error of the step.
  DWORD Run() override;
  void OnThreadStart() override;
  void OnThreadEnd() override;

  void RequestStop() override;
  void Stop() override;

  void FireRecvCallback(const BYTE* record);
  void FireCloseCallback(const BYTE* record);

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  IPipeCommunicator* target_ = nullptr;
};
