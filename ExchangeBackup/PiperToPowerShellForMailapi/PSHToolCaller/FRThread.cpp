#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FRThread.h"

#include "Platform/Pipe/ThreadApi.h"
#include "Platform/Win32/Clock.h"

using namespace vqpipe;

namespace {
// How long Stop waits for a thread before it ends it, and the exit code then.
constexpr DWORD kStopPatienceMs = 5000;
constexpr DWORD kStopPollMs = 500;
constexpr DWORD kTerminatedExitCode = 4;
constexpr DWORD kTerminateWaitMs = 10000;

bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
bool IsActive(HANDLE thread) {
  DWORD code = 0;
  return GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
}
}  // namespace

CFRThread::~CFRThread() {
  stop_ = 1;
  CFRThread::Stop();
  command_ = nullptr;
  count_ = 0;
}

DWORD CFRThread::SetCommand(DWORD count, IFRCommand* command) {
  if (command_ != nullptr) return FR_E_COMMAND_SET;
  command_ = command;
  count_ = count;
  return 0;
}

DWORD CFRThread::Start() {
  if (threads_ != nullptr) {
    bool allValid = count_ != 0;
    for (DWORD i = 0; i < count_ && allValid; ++i) allValid = IsValid(threads_[i]);
    if (allValid) return 0;
    StopKeepingCommand();
  }
  threads_ = std::make_unique<HANDLE[]>(count_);
  stop_ = 0;
  for (DWORD i = 0; i < count_; ++i) {
    threads_[i] = CreateThread(nullptr, 0, &CFRThread::ThreadProc, this, 0, nullptr);
    if (threads_[i] == nullptr) {
      DWORD error = GetLastError();
      if (error == 0) return 0;
      StopKeepingCommand();
      return error;
    }
  }
  return 0;
}

void CFRThread::RequestStop() { stop_ = 1; }

void CFRThread::StopKeepingCommand() {
  // Stop clears both fields, so they are saved here and put back for the next Start.
  IFRCommand* command = command_;
  DWORD count = count_;
  RequestStop();
  Stop();
  command_ = command;
  count_ = count;
}

void CFRThread::Stop() {
  if (threads_ != nullptr) {
    for (DWORD i = 0; i < count_; ++i) {
      HANDLE thread = threads_[i];
      if (!IsValid(thread)) continue;
      for (DWORD waited = 0; IsActive(thread) && waited < kStopPatienceMs; waited += kStopPollMs) {
        WaitForSingleObject(thread, kStopPollMs);
      }
      if (IsActive(thread)) {
        TerminateThread(thread, kTerminatedExitCode);
        for (DWORD waited = 0; IsActive(thread) && waited < kTerminateWaitMs; waited += 10) Sleep(10);
      }
      CloseHandle(thread);
      threads_[i] = nullptr;
    }
    threads_.reset();
  }
  command_ = nullptr;
  count_ = 0;
}

DWORD CFRThread::ThreadProc(void* self) {
  CFRThread* owner = static_cast<CFRThread*>(self);
  IFRCommand* command = owner->command_;
  if (command == nullptr) {
    owner->RequestStop();
    return static_cast<DWORD>(-1);
  }
  command->OnThreadStart();
  DWORD result = 0;
  while (!owner->StopRequested()) result = command->Run();
  command->OnThreadEnd();
  return result;
}
