/*
 * Receives messages by polling: each Run() peeks at the pipe, then sleeps, reads what has arrived,
 * or reports that the peek failed. Results go to the target as flat records that carry the low 32
 * bits of the pipe handle, an error or size, and the message. Attach() must supply the pipe and
 * target first, and Stop() gives the pipe up.
 */
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ThreadPipeRecv.h"

#include <cstring>
#include <new>
#include <vector>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeRecvRecord.h"
#include "Platform/Pipe/NamedPipe.h"
#include "Platform/Win32/Clock.h"

using namespace vqpipe;

namespace {
// A read that fails without a system error.
constexpr DWORD kReadFailed = 1627;
constexpr DWORD kIdleSleepMs = 1000;

bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
uint32_t HandleWord(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }
}  // namespace

CThreadPipeRecv::~CThreadPipeRecv() {
  RequestStop();
  Stop();
  target_ = nullptr;
}

DWORD CThreadPipeRecv::Attach(HANDLE pipe, IPipeCommunicator* target) {
  // A refused handle is not stored, so it stays with the caller.
  if (!IsValid(pipe) || target == nullptr) return ERROR_INVALID_PARAMETER;
  pipe_ = pipe;
  target_ = target;
  if (command_ == nullptr) SetCommand(1, this);
  return 0;
}

void CThreadPipeRecv::OnThreadStart() {
  if (target_) target_->OnRecvThreadStart();
}

void CThreadPipeRecv::OnThreadEnd() {
  if (target_) target_->OnRecvThreadEnd();
}

void CThreadPipeRecv::RequestStop() { CFRThread::RequestStop(); }

DWORD CThreadPipeRecv::Run() {
  DWORD available = 0;
  BOOL peeked = PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr);
  DWORD error = GetLastError();
  // A stop request is checked before the peek result, so a peek that fails during a stop is not
  // reported as a closed pipe.
  if (StopRequested()) return error;
  if (!peeked) {
    BYTE record[pipe_record::kCloseSize] = {};
    vq::StoreU32(record, pipe_record::kCloseErrorOffset, error);
    vq::StoreU32(record, pipe_record::kCloseHandleOffset, HandleWord(pipe_));
    FireCloseCallback(record);
    return error;
  }
  if (available == 0) {
    Sleep(kIdleSleepMs);
    return 0;
  }
  std::vector<BYTE> record;
  try {
    record.assign(static_cast<size_t>(available) + pipe_record::kRecvOverhead, 0);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  vq::StoreU32(record.data(), pipe_record::kSourceOffset, HandleWord(pipe_));
  DWORD read = 0;
  BOOL ok = ReadPipe(pipe_, record.data() + pipe_record::kMessageOffset, available, &read);
  error = GetLastError();
  if (ok && read > 0) {
    vq::StoreU32(record.data(), pipe_record::kErrorOffset, 0);
    // The read may return less than was available. With 100 bytes available and 40 read, the size
    // field holds 40 and the callback copy drops the unused tail.
    vq::StoreU32(record.data(), pipe_record::kSizeOffset, read);
    FireRecvCallback(record.data());
    return 0;
  }
  // A read that succeeds with no bytes may leave no system error, so a fixed code keeps the result
  // nonzero.
  return error != 0 ? error : kReadFailed;
}

void CThreadPipeRecv::FireRecvCallback(const BYTE* record) {
  if (target_ == nullptr) return;
  size_t size = static_cast<size_t>(vq::LoadU32(record, pipe_record::kSizeOffset)) + pipe_record::kRecvOverhead;
  // The target gets a copy that lives only for the duration of the call; it must copy whatever it
  // wants to keep.
  std::vector<BYTE> copy(record, record + size);
  target_->OnRecv(copy.data(), copy.size());
}

void CThreadPipeRecv::FireCloseCallback(const BYTE* record) {
  if (target_ == nullptr) return;
  std::vector<BYTE> copy(record, record + pipe_record::kCloseSize);
  target_->OnPipeClose(copy.data());
}

void CThreadPipeRecv::Stop() {
  CFRThread::Stop();
  if (IsValid(pipe_)) {
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
  }
  // Resetting the handle lets the destructor run Stop() again after an explicit stop without
  // closing the pipe twice.
  pipe_ = INVALID_HANDLE_VALUE;
}
