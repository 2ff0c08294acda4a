// One event object of the image engine: made by Create, unsignalled at
// first, automatic reset (one waiter passes per Set) when the flag is
// non-zero and manual reset otherwise.
#pragma once

#include <memory>

#include "Platform/Win32/Event.h"

class CEventHandle {
 public:
  CEventHandle() = default;
  ~CEventHandle() { Close(); }
  CEventHandle(const CEventHandle&) = delete;
  CEventHandle& operator=(const CEventHandle&) = delete;

  bool Create(int autoReset) {
    m_event.reset(new CVqEvent(autoReset == 0, false));
    return true;
  }
  void Close() { m_event.reset(); }
  void Reset() {
    if (m_event) m_event->Reset();
  }
  void Set() {
    if (m_event) m_event->Set();
  }
  // Waits without a time-out.
  void Wait() {
    if (m_event) m_event->Wait(INFINITE);
  }
  // Waits up to `ms`; false when the time ran out.
  bool WaitFor(DWORD ms) { return m_event && m_event->Wait(ms) == WAIT_OBJECT_0; }

 private:
  std::unique_ptr<CVqEvent> m_event;
};
