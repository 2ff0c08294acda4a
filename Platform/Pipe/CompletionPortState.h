// The packet queue behind a completion port handle, shared by the port's
// waiters and by the job objects associated with it.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "Platform/Win32/WinTypes.h"

namespace vqpipe {

struct OVERLAPPED;

struct PortPacket {
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* overlapped;
};

class PortQueue {
 public:
  // False once the port is closed.
  bool Post(const PortPacket& packet);
  // ERROR_SUCCESS, WAIT_TIMEOUT or ERROR_ABANDONED_WAIT_0 (closed).
  DWORD Take(PortPacket* packet, DWORD timeoutMs);
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<PortPacket> packets_;
  bool closed_ = false;
};

// The queue of a port handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<PortQueue> PortQueueOf(HANDLE port);

}  // namespace vqpipe
