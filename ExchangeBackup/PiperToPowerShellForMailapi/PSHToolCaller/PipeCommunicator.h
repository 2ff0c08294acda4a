// The interface of both ends of the tool pipe: what the receive thread calls
// and how a message is sent.
#pragma once

#include <cstddef>

#include "Platform/Win32/WinTypes.h"

class IPipeCommunicator {
 public:
  // A receive record (PipeRecvRecord.h) of recordSize bytes; valid only for
  // the call.
  virtual void OnRecv(const BYTE* record, size_t recordSize) = 0;
  // A close record of 144 bytes; valid only for the call.
  virtual void OnPipeClose(const BYTE* record) = 0;
  // Sends one message; the target is not used.
  virtual DWORD Send(void* target, const void* data, DWORD size) = 0;
  // Whether the process at the other end of a new connection may be talked
  // to.
  virtual bool AcceptsPeer(DWORD processId) { return true; }
  // Called on the receive thread when it starts and when it ends.
  virtual void OnRecvThreadStart() {}
  virtual void OnRecvThreadEnd() {}
  virtual ~IPipeCommunicator() = default;
};
