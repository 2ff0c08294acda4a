#include "Platform/Pipe/ThreadApi.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vqpipe {
namespace {

// What the thread and its handle share; the last of the two frees it.
struct ThreadState {
  LPTHREAD_START_ROUTINE routine;
  void* param;
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  DWORD exitCode = 0;
  DWORD terminateCode = 0;

  void Finish(DWORD result, bool cancelled) {
    std::lock_guard<std::mutex> lock(mutex);
    exitCode = cancelled ? terminateCode : result;
    done = true;
    cond.notify_all();
  }
};

void Cancelled(void* state) {
  std::shared_ptr<ThreadState>* held = static_cast<std::shared_ptr<ThreadState>*>(state);
  (*held)->Finish(0, true);
  delete held;
}

void* Entry(void* state) {
  std::shared_ptr<ThreadState>* held = static_cast<std::shared_ptr<ThreadState>*>(state);
  pthread_cleanup_push(&Cancelled, held);
  DWORD result = (*held)->routine((*held)->param);
  (*held)->Finish(result, false);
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
    bool done;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      done = state_->done;
    }
    if (done) ::pthread_join(thread_, nullptr);
    else ::pthread_detach(thread_);
  }
  bool Start() {
    std::shared_ptr<ThreadState>* held = new std::shared_ptr<ThreadState>(state_);
    started_ = ::pthread_create(&thread_, nullptr, &Entry, held) == 0;
    if (!started_) delete held;
    return started_;
  }
  DWORD WaitFor(DWORD timeoutMs) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto ended = [this] { return state_->done; };
    if (timeoutMs == INFINITE) {
      state_->cond.wait(lock, ended);
    } else if (!state_->cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended)) {
      return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
  }
  DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done ? state_->exitCode : STILL_ACTIVE;
  }
  void Terminate(DWORD code) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->done) return;
      state_->terminateCode = code;
    }
    ::pthread_cancel(thread_);
  }

 private:
  std::shared_ptr<ThreadState> state_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace

HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE routine, void* param, DWORD flags,
                    DWORD* threadId) {
  (void)security;
  (void)stackSize;
  if (routine == nullptr || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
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

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
  CThreadObject* object = VqLookupHandleAs<CThreadObject>(thread);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Terminate(exitCode);
  return TRUE;
}

}  // namespace vqpipe
