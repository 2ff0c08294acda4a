#include "Platform/Pipe/ThreadApi.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Platform/Pipe/HandleLookup.h"

namespace vqpipe {
namespace {

// What the thread and its handle share; the last of the two frees it. The
// state is kept in atomics alone, since a cancelled thread records its end
// while its stack unwinds.
struct ThreadState {
  LPTHREAD_START_ROUTINE routine;
  void* param;
  std::atomic<bool> done{false};
  std::atomic<DWORD> exitCode{0};
  std::atomic<DWORD> terminateCode{0};

  void Finish(DWORD result, bool cancelled) {
    // The code is stored before done, so whoever sees done set reads the final code.
    exitCode.store(cancelled ? terminateCode.load() : result);
    done.store(true);
  }
};

// Cleanup handler that pthreads runs when the thread is cancelled; it records the code given to
// Terminate and drops the thread's share.
void Cancelled(void* state) {
  std::shared_ptr<ThreadState>* held = static_cast<std::shared_ptr<ThreadState>*>(state);
  (*held)->Finish(0, true);
  delete held;
}

void* Entry(void* state) {
  ::pthread_setname_np(::pthread_self(), VQ_THREAD_NAME);
  std::shared_ptr<ThreadState>* held = static_cast<std::shared_ptr<ThreadState>*>(state);
  pthread_cleanup_push(&Cancelled, held);
  DWORD result = (*held)->routine((*held)->param);
  (*held)->Finish(result, false);
  // The argument 0 removes the handler without running it, so held is deleted below on a normal
  // return and in Cancelled otherwise, never twice. Push and pop are macros that must stand in the
  // same block.
  pthread_cleanup_pop(0);
  delete held;
  return nullptr;
}

class CThreadObject : public CVqWaitable {
 public:
  CThreadObject(LPTHREAD_START_ROUTINE routine, void* param) : state_(std::make_shared<ThreadState>()) {
    state_->routine = routine;
    state_->param = param;
  }
  ~CThreadObject() override {
    if (!started_) return;
    if (state_->done.load())
      ::pthread_join(thread_, nullptr);
    else
      ::pthread_detach(thread_);
  }
  bool Start() {
    std::shared_ptr<ThreadState>* held = new std::shared_ptr<ThreadState>(state_);
    started_ = ::pthread_create(&thread_, nullptr, &Entry, held) == 0;
    if (!started_) delete held;
    return started_;
  }
  DWORD WaitFor(DWORD timeoutMs) override {
    auto start = std::chrono::steady_clock::now();
    while (!state_->done.load()) {
      if (timeoutMs != INFINITE && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
        return WAIT_TIMEOUT;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WAIT_OBJECT_0;
  }
  DWORD ExitCode() { return state_->done.load() ? state_->exitCode.load() : STILL_ACTIVE; }
  void Terminate(DWORD code) {
    if (state_->done.load()) return;
    state_->terminateCode.store(code);
    ::pthread_cancel(thread_);
  }

 private:
  std::shared_ptr<ThreadState> state_;
  pthread_t thread_{};
  bool started_ = false;
};

std::atomic<unsigned> g_failingCreations{0};

}  // namespace

HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE routine, void* param, DWORD flags,
                    DWORD* threadId) {
  (void)security;
  (void)stackSize;
  if (routine == nullptr || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (unsigned failing = g_failingCreations.load(); failing > 0;) {
    if (g_failingCreations.compare_exchange_weak(failing, failing - 1)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  CThreadObject* object = new CThreadObject(routine, param);
  if (!object->Start()) {
    delete object;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  static std::atomic<DWORD> nextId{1};
  if (threadId) *threadId = nextId++;
  return VqRegisterHandle(object);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  CThreadObject* object = VqLookupHandleAs<CThreadObject>(thread);
  if (object == nullptr || exitCode == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

// Only requests the end; a caller that needs the thread gone has to wait on the handle afterwards.
BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
  CThreadObject* object = LookupObject<CThreadObject>(thread);
  if (object == nullptr) return FALSE;
  object->Terminate(exitCode);
  return TRUE;
}

}  // namespace vqpipe

namespace vqtest {

void FailThreadCreation(unsigned count) { vqpipe::g_failingCreations = count; }

}  // namespace vqtest
