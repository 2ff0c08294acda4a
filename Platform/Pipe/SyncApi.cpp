#include "Platform/Pipe/SyncApi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Platform/Pipe/HandleLookup.h"
#include "Platform/Pipe/PipeErrors.h"
#include "Platform/Pipe/PipeFolder.h"
#include "Platform/Win32/Event.h"
#include "Platform/Win32/WideText.h"

namespace vqpipe {
namespace {

class CLocalEvent : public CVqWaitable {
 public:
  CLocalEvent(bool manual, bool set) : event_(manual, set) {}
  void Set() { event_.Set(); }
  void Reset() { event_.Reset(); }
  DWORD WaitFor(DWORD timeoutMs) override { return event_.Wait(timeoutMs); }

 private:
  CVqEvent event_;
};

// A manual-reset event kept in a one-byte file ('1' signalled, '0' not).
class CFileEvent : public CVqWaitable {
 public:
  CFileEvent(int fd, std::string path, bool owner) : fd_(fd), path_(std::move(path)), owner_(owner) {}
  ~CFileEvent() override {
    if (owner_) ::unlink(path_.c_str());
    ::close(fd_);
  }
  bool Write(char state) { return ::pwrite(fd_, &state, 1, 0) == 1; }
  bool IsSet() {
    char state = '0';
    return ::pread(fd_, &state, 1, 0) == 1 && state == '1';
  }
  DWORD WaitFor(DWORD timeoutMs) override {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (IsSet()) return WAIT_OBJECT_0;
      if (timeoutMs != INFINITE && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
        return WAIT_TIMEOUT;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  int fd_;
  std::string path_;
  bool owner_;
};

HANDLE CreateNamed(bool initialState, LPCWSTR name, bool createOnly, bool openOnly) {
  std::string path;
  DWORD error = LocalObjectPath("event.", std::u16string(VqWideView(name)), &path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  bool created = false;
  int fd = -1;
  if (!openOnly) {
    // O_EXCL settles in one step which process is the creator. Only the creator writes the initial
    // state; for an existing event initialState has no effect.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    created = fd >= 0;
    if (!created && (errno != EEXIST || createOnly)) {
      SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  // Reached when only opening was asked for or the file already existed. If it vanished in
  // between, the caller gets ERROR_FILE_NOT_FOUND.
  if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  CFileEvent* event = new CFileEvent(fd, path, created);
  if (created && !event->Write(initialState ? '1' : '0')) {
    // Deleting the event also closes the descriptor and removes the new file.
    delete event;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return VqRegisterHandle(event);
}

}  // namespace

HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  (void)security;
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_SUCCESS);
    return VqRegisterHandle(new CLocalEvent(manualReset != FALSE, initialState != FALSE));
  }
  // Auto-reset would need a wait that tests and clears the state in one step, which polling a file
  // does not give.
  if (!manualReset) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateNamed(initialState != FALSE, name, false, false);
}

HANDLE CreatePrivateEventW(BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name == nullptr || *name == 0 || !manualReset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed(initialState != FALSE, name, true, false);
}

HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name) {
  (void)access;
  (void)inherit;
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed(false, name, false, true);
}

BOOL SetEvent(HANDLE event) {
  if (CLocalEvent* local = VqLookupHandleAs<CLocalEvent>(event)) {
    local->Set();
    return TRUE;
  }
  if (CFileEvent* file = VqLookupHandleAs<CFileEvent>(event)) return file->Write('1') ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL ResetEvent(HANDLE event) {
  if (CLocalEvent* local = VqLookupHandleAs<CLocalEvent>(event)) {
    local->Reset();
    return TRUE;
  }
  if (CFileEvent* file = VqLookupHandleAs<CFileEvent>(event)) return file->Write('0') ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
  CVqWaitable* waitable = LookupObject<CVqWaitable>(handle);
  if (waitable == nullptr) return WAIT_FAILED;
  return waitable->WaitFor(timeoutMs);
}

}  // namespace vqpipe
