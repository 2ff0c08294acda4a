#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClient.h"

#include <new>
#include <utility>
#include <vector>

#include "Platform/Pipe/NamedPipe.h"
#include "Platform/Win32/SecureWipe.h"
#include "Platform/Win32/WideText.h"

using namespace vqpipe;

namespace {
bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
}  // namespace

DWORD CNamedPipe::SendData(HANDLE pipe, const void* data, DWORD size) {
  if (!IsValid(pipe)) return kPipeWriteNoHandle;
  std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  DWORD written = 0;
  DWORD result = WritePipe(pipe, copy.data(), size, &written) ? 0 : GetLastError();
  // The message may carry the administrator password.
  VqSecureWipeAll(&copy);
  return result;
}

CPipeClient::CPipeClient() = default;

CPipeClient::~CPipeClient() { Close(); }

DWORD CPipeClient::Initialize(std::unique_ptr<CPipeClient>* client, IPipeCommunicator* owner) {
  if (client == nullptr) return ERROR_INVALID_PARAMETER;
  if (*client == nullptr) {
    client->reset(new (std::nothrow) CPipeClient());
    if (*client == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return (*client)->Connect(owner);
}

DWORD CPipeClient::Connect(IPipeCommunicator* owner) {
  DWORD state = state_.load();
  // Connected returns 0; connecting and closing are matched by their low 12 bits, 0x02064462
  // giving 0x462 and 0x09064464 giving 0x464, and their codes go back as errors. New, failed,
  // closed and broken clients go on to connect.
  if (state == kPipeStateConnected || (state & 0xFFFu) == 0x462u || (state & 0xFFFu) == 0x464u) return state;
  state_ = kPipeStateConnecting;
  name_[0] = 0;
  VqWcsCopy(name_, MAX_PATH, u"\\\\");
  VqWcsAppend(name_, MAX_PATH, u".");
  VqWcsAppend(name_, MAX_PATH, u"\\PIPE\\");
  VqWcsAppend(name_, MAX_PATH, QF_PIPE_NAME_FOR_PSHTOOL);
  DWORD error = OpenPipe(name_);
  if (error == 0) {
    // Only the tool this client started may answer it.
    ULONG server = 0;
    HANDLE pipe = pipe_.load();
    if (!GetNamedPipeServerProcessId(pipe, &server) || owner == nullptr || !owner->AcceptsPeer(server)) {
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
      pipe_ = INVALID_HANDLE_VALUE;
      error = ERROR_ACCESS_DENIED;
    }
  }
  if (error == 0) {
    // Set before the thread starts, so that its first record already finds an owner.
    owner_ = owner;
    error = StartRecvThread(pipe_.load(), this);
    if (error != 0) owner_ = nullptr;
  }
  state_ = error == 0 ? kPipeStateConnected : kPipeStateConnectFailed;
  return error;
}

DWORD CPipeClient::OpenPipe(LPCWSTR name) {
  HANDLE pipe = CreatePipeFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!IsValid(pipe)) {
    DWORD error = GetLastError();
    pipe_ = INVALID_HANDLE_VALUE;
    return error != 0 ? error : ERROR_PIPE_NOT_CONNECTED;
  }
  // In message mode a read does not run on into the next message, so boundaries survive.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    DWORD error = GetLastError();
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    pipe_ = INVALID_HANDLE_VALUE;
    return error;
  }
  pipe_ = pipe;
  return 0;
}

DWORD CPipeClient::StartRecvThread(HANDLE pipe, IPipeCommunicator* target) {
  recv_ = nullptr;
  recvThread_.reset();
  std::unique_ptr<CThreadPipeRecv> thread(new (std::nothrow) CThreadPipeRecv());
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  bool attached = false;
  if (thread != nullptr) {
    error = ERROR_INVALID_PARAMETER;
    if (IsValid(pipe) && target != nullptr) {
      error = thread->Attach(pipe, target);
      attached = error == 0;
      if (error == 0) {
        recv_ = thread.get();
        error = thread->Start();
        if (error != 0) recv_ = nullptr;
      }
    }
  }
  if (error == 0) {
    recvThread_ = std::move(thread);
    return 0;
  }
  // An attached thread disconnects and closes the pipe as it stops (its
  // failed start stops it too); one that was not leaves the handle to us.
  thread.reset();
  if (!attached && IsValid(pipe)) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  pipe_ = INVALID_HANDLE_VALUE;
  return error;
}

void CPipeClient::Close() {
  CFLockEventGuard guard(lock_);
  state_ = kPipeStateClosing;
  if (recvThread_ != nullptr) {
    recvThread_.reset();  // stops the thread, then disconnects and closes the pipe
    recv_ = nullptr;
  } else if (IsValid(pipe_.load())) {
    CloseHandle(pipe_.load());
  }
  pipe_ = INVALID_HANDLE_VALUE;
  owner_ = nullptr;
  state_ = kPipeStateClosed;
}

DWORD CPipeClient::Send(void* target, const void* data, DWORD size) {
  (void)target;
  try {
    DWORD state = state_.load();
    // Only the connected state is 0, so any other state doubles as the error code.
    if (state != 0) return state;
    if (!IsValid(pipe_.load())) return kPipeSendNoHandle;
    if (recv_.load() == nullptr) return kPipeSendNoThread;
    return CNamedPipe::SendData(pipe_.load(), data, size);
  } catch (...) {
    return kPipeSendException;
  }
}

void CPipeClient::OnRecv(const BYTE* record, size_t recordSize) {
  IPipeCommunicator* owner = owner_.load();
  if (owner != nullptr) owner->OnRecv(record, recordSize);
}

void CPipeClient::OnPipeClose(const BYTE* record) {
  // The exchange lets the owner hear of a break once per connection. This runs on the receive
  // thread, which cannot wait for its own end, so it is only asked to stop.
  IPipeCommunicator* owner = owner_.exchange(nullptr);
  if (owner != nullptr) {
    owner->OnPipeClose(record);
    state_ = kPipeStateBroken;
  }
  CThreadPipeRecv* thread = recv_.load();
  if (thread != nullptr) thread->RequestStop();
}
