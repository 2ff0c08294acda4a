// Runs a command's step in a loop on one or more threads until asked to stop.
#pragma once

#include <atomic>
#include <memory>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FRCommand.h"
#include "Platform/Win32/WinTypes.h"

// SetCommand on a thread set that has one already.
#define FR_E_COMMAND_SET ((DWORD)0x80092005u)

class CFRThread {
 public:
  CFRThread() = default;
  virtual ~CFRThread();
  CFRThread(const CFRThread&) = delete;
  CFRThread& operator=(const CFRThread&) = delete;

  // 0, or FR_E_COMMAND_SET when a command is set already (nothing changes).
  DWORD SetCommand(DWORD count, IFRCommand* command);

  // Starts the threads; 0 when they run (or ran already), else the system's
  // error.
  virtual DWORD Start();
  // Asks the threads to leave their loops after the step in progress.
  virtual void RequestStop();
  // Waits for each thread (about 5 s), ends one that does not stop with exit
  // code 4, and forgets the command.
  virtual void Stop();

  bool StopRequested() const { return stop_.load() != 0; }

 protected:
  static DWORD ThreadProc(void* self);
  // Stops the threads and keeps the command for a new start.
  void StopKeepingCommand();

  std::unique_ptr<HANDLE[]> threads_;  // count_ handles while started
  std::atomic<LONG> stop_{0};
  DWORD unused_ = 0;
  IFRCommand* command_ = nullptr;
  DWORD count_ = 0;
};
