#include "Platform/Pipe/CompletionPort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "Platform/Pipe/CompletionPortState.h"
#include "Platform/Pipe/HandleLookup.h"
#include "Platform/Win32/KernelObject.h"
#include "Platform/Win32/LastError.h"

namespace vqpipe {

bool PortQueue::Post(const PortPacket& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  packets_.push_back(packet);
  // One packet can serve one taker, so waking one is enough.
  cond_.notify_one();
  return true;
}

DWORD PortQueue::Take(PortPacket* packet, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return closed_ || !packets_.empty(); };
  // INFINITE needs its own branch, because as a number of milliseconds it would be a finite wait.
  // A timeout of 0 goes below and just tests the queue.
  if (timeoutMs == INFINITE) {
    cond_.wait(lock, ready);
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return WAIT_TIMEOUT;
  }
  // Must come before front(), since a closed queue is empty.
  if (closed_) return ERROR_ABANDONED_WAIT_0;
  *packet = packets_.front();
  packets_.pop_front();
  return ERROR_SUCCESS;
}

void PortQueue::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  packets_.clear();
  // Every waiter has to wake here, as no later packet will come to release it.
  cond_.notify_all();
}

namespace {

// The handle holds the queue; waiters and associated jobs hold it too, so a
// wait in progress is never left on a freed queue when the handle closes.
class CPortObject : public CVqKernelObject {
 public:
  CPortObject() : queue_(std::make_shared<PortQueue>()) {}
  BOOL CloseObject() override {
    queue_->Close();
    return TRUE;
  }
  std::shared_ptr<PortQueue> queue() const { return queue_; }

 private:
  std::shared_ptr<PortQueue> queue_;
};

}  // namespace

std::shared_ptr<PortQueue> PortQueueOf(HANDLE port) {
  CPortObject* object = LookupObject<CPortObject>(port);
  if (object == nullptr) return nullptr;
  return object->queue();
}

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key, DWORD threads) {
  (void)key;
  (void)threads;
  // Binding a file or reusing a port is refused, so key and threads have no use here.
  if (file != INVALID_HANDLE_VALUE || existingPort != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return VqRegisterHandle(new CPortObject());
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped) {
  std::shared_ptr<PortQueue> queue = PortQueueOf(port);
  if (!queue) return FALSE;
  if (!queue->Post(PortPacket{bytes, key, overlapped})) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD timeoutMs) {
  std::shared_ptr<PortQueue> queue = PortQueueOf(port);
  if (!queue) return FALSE;
  PortPacket packet{};
  DWORD error = queue->Take(&packet, timeoutMs);
  if (overlapped) *overlapped = nullptr;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (bytes) *bytes = packet.bytes;
  if (key) *key = packet.key;
  if (overlapped) *overlapped = packet.overlapped;
  return TRUE;
}

}  // namespace vqpipe
