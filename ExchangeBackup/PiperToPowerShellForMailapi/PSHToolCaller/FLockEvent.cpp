/*
 * Builds a lock on a Windows event: a successful wait takes the signal and SetEvent gives it back.
 */
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FLockEvent.h"

#include "Platform/Pipe/SyncApi.h"

using namespace vqpipe;

CFLockEvent::CFLockEvent() : event_(CreateEventW(nullptr, FALSE, TRUE, nullptr)) {}

// If the name exists already, its current state is kept, so the lock may start out held.
CFLockEvent::CFLockEvent(LPCWSTR name) : event_(CreateEventW(nullptr, FALSE, TRUE, name)) {
  if (event_ == nullptr) event_ = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
}

CFLockEvent::~CFLockEvent() {
  if (event_ != nullptr) CloseHandle(event_);
}

void CFLockEvent::Lock() { WaitForSingleObject(event_, INFINITE); }

bool CFLockEvent::TimedLock(DWORD milliseconds) { return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0; }

void CFLockEvent::Unlock() { SetEvent(event_); }

bool CFLockEvent::IsLocked() {
  // A successful probe takes the lock for a moment, hence the SetEvent that follows.
  if (WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) return true;
  SetEvent(event_);
  return false;
}
