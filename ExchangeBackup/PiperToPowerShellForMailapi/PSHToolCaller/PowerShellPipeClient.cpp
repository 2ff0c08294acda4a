#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"

#include <unistd.h>

#include <atomic>
#include <random>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeMessageHeader.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeRecvRecord.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PshToolLog.h"
#include "Platform/Pipe/CompletionPort.h"
#include "Platform/Pipe/PipeFolder.h"
#include "Platform/Pipe/ProcessApi.h"
#include "Platform/Pipe/SyncApi.h"
#include "Platform/Pipe/ThreadApi.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/SecureWipe.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"

using namespace vqpipe;

namespace {

constexpr DWORD kCreateAttempts = 20;
constexpr ULONG_PTR kPortKeyEnd = 0;
constexpr ULONG_PTR kPortKeyStart = 1;
constexpr ULONG_PTR kPortKeyJob = 2;
constexpr DWORD kNoSystemError = 1627;

// Wipes a request message when it goes, however the request ends: it may
// carry the administrator password.
class WipedMessage {
 public:
  explicit WipedMessage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~WipedMessage() { VqSecureWipeAll(&bytes_); }
  WipedMessage(const WipedMessage&) = delete;
  WipedMessage& operator=(const WipedMessage&) = delete;
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

DWORD LastErrorOr(DWORD fallback) {
  DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

// A ready-event name of its own for each start of the tool.
std::u16string NewReadyEventName() {
  static std::atomic<unsigned> sequence{0};
  std::random_device random;
  return VqFormatString(u"%s_%u_%u_%08x", PSHTOOL_READY_EVENT, static_cast<unsigned>(::getpid()),
                        sequence.fetch_add(1) + 1, static_cast<unsigned>(random()));
}

}  // namespace

CPowerShellPipeClient::CPowerShellPipeClient() = default;

CPowerShellPipeClient::~CPowerShellPipeClient() {
  Stop();
  if (job_ != nullptr) CloseHandle(job_);
  job_ = nullptr;
  // The pipe client goes here, before the locks its receive thread uses.
  if (pipeClient_ != nullptr) {
    pipeClient_->Close();
    pipeClient_.reset();
  }
}

DWORD CPowerShellPipeClient::Initialize() {
  // A connected pipe keeps its tool: each connect of the server asks for a
  // start, and a further tool would only sit idle until unload.
  if (pipeClient_ != nullptr && pipeClient_->State() == kPipeStateConnected && !restartPending_.load()) return 0;
  DWORD result = 0;
  HANDLE ready = nullptr;
  try {
    // One tool at a time: a tool no longer reached (it never became ready,
    // or its pipe broke) ends before the next one starts.
    if (job_ != nullptr) TerminateJobObject(job_, 0);
    char16_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH - 1);
    std::u16string path(exe);
    std::u16string::size_type cut = path.find_last_of(u"\\/");
    path = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
    path += PSHTOOL_RELATIVE_PATH;
    path += PSHTOOL_EXTENSION;

    readyEventName_ = NewReadyEventName();
    ready = CreatePrivateEventW(TRUE, FALSE, readyEventName_.c_str());
    if (!ActivatePipeServerProcess(path.c_str())) {
      result = kPshActivateFailed;
      PSHTOOL_LOG(result, u"PSHToolCaller, ActivatePipeServerProcess failed");
    } else if (ready != nullptr && WaitForSingleObject(ready, readyTimeoutMs_) == WAIT_OBJECT_0) {
      DWORD error = CPipeClient::Initialize(&pipeClient_, this);
      if (error != 0) {
        result = kPshPipeInitFailed;
        PSHTOOL_LOG(error, u"PSHToolCaller, PipeClient.Initialize failed");
      } else {
        restartPending_ = false;
      }
    }
  } catch (...) {
    result = kPshInitException;
    PSHTOOL_LOG(result, u"PSHToolCaller, Initialize catch an exception");
  }
  if (ready != nullptr) CloseHandle(ready);
  return result;
}

bool CPowerShellPipeClient::ActivatePipeServerProcess(LPCWSTR toolPath) {
  StopPortThread();
  port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port_ == nullptr) return false;
  portThread_ = CreateThread(nullptr, 0, &CPowerShellPipeClient::PortThread, port_, 0, nullptr);
  if (portThread_ == nullptr) {
    CloseHandle(port_);
    port_ = nullptr;
    return false;
  }
  // One job for the life of the client, so that every tool started is ended
  // with it.
  if (job_ == nullptr) job_ = CreateJobObjectW(nullptr, u"JobLab");
  if (job_ == nullptr) return false;
  JOBOBJECT_END_OF_JOB_TIME_INFORMATION endOfJob = {JOB_OBJECT_POST_AT_END_OF_JOB};
  SetInformationJobObject(job_, JobObjectEndOfJobTimeInformation, &endOfJob, sizeof(endOfJob));
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {reinterpret_cast<void*>(kPortKeyJob), port_};
  SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation, &association, sizeof(association));

  char16_t commandLine[MAX_PATH] = {};
  VqFormat(commandLine, MAX_PATH, PSHTOOL_COMMAND_LINE, readyEventName_.c_str());
  PROCESS_INFORMATION process = {};
  for (DWORD attempt = 0; attempt < kCreateAttempts; ++attempt) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (CreateProcessW(toolPath, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &process)) {
      bool inJob = AssignProcessToJobObject(job_, process.hProcess) != FALSE;
      if (inJob)
        ResumeThread(process.hThread);
      else
        TerminateProcess(process.hProcess, 1);  // a tool outside the job is never let run
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
      if (!inJob) return false;
      PostQueuedCompletionStatus(port_, 0, kPortKeyStart, nullptr);
      return true;
    }
    Sleep(createRetryMs_);
  }
  return false;
}

// Takes packets off the port until the end key 0 arrives or the wait fails. Start and job packets
// carry keys 1 and 2 and are dropped. It gets the port handle rather than the client, so it
// touches no member.
DWORD CPowerShellPipeClient::PortThread(void* port) {
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    if (!GetQueuedCompletionStatus(static_cast<HANDLE>(port), &bytes, &key, &overlapped, INFINITE)) return 0;
    if (key == kPortKeyEnd) return 0;
  }
}

void CPowerShellPipeClient::StopPortThread() {
  if (portThread_ != nullptr) {
    // The thread is told to end and waited for before the port is closed, because it is still
    // blocked on that port.
    PostQueuedCompletionStatus(port_, 0, kPortKeyEnd, nullptr);
    WaitForSingleObject(portThread_, INFINITE);
    CloseHandle(portThread_);
    portThread_ = nullptr;
  }
  if (port_ != nullptr) CloseHandle(port_);
  port_ = nullptr;
}

bool CPowerShellPipeClient::AcceptsPeer(DWORD processId) {
  BOOL inJob = FALSE;
  return job_ != nullptr && IsProcessIdInJob(job_, processId, &inJob) && inJob;
}

DWORD CPowerShellPipeClient::Send(void* target, const void* data, DWORD size) {
  if (pipeClient_ == nullptr) return static_cast<DWORD>(-1);
  return pipeClient_->Send(target, data, size);
}

DWORD CPowerShellPipeClient::ExecuteCommand(const char* text, DWORD length, ReplyBlock** reply) {
  DWORD result = 0;
  if (reply) *reply = nullptr;
  try {
    if (++lastRequest_ == 0) lastRequest_ = 1;
    WipedMessage message(
        pipe_message::Build(pipe_message::kKindCommand, pipe_message::kCommandWord3, text, length, lastRequest_));
    {
      CFLockEventGuard guard(replyLock_);
      if (replyEvent_ == nullptr) replyEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (replyEvent_ == nullptr) result = LastErrorOr(kNoSystemError);
      // Whatever came in since the last request is not the answer to this one.
      stored_.reset();
    }
    // A connection lost to a time-out or a broken pipe is made again with a
    // new tool before the next request.
    if (result == 0 && restartPending_.load() && started_.load() != 0) Initialize();
    if (result == 0 && pipeClient_ == nullptr) result = static_cast<DWORD>(-1);
    if (result == 0) {
      {
        CFLockEventGuard guard(replyLock_);
        awaiting_ = lastRequest_;
      }
      result = Send(nullptr, message.data(), static_cast<DWORD>(message.size()));
      if (result != 0) {
        PSHTOOL_LOG(result, u"PSHToolCaller::SendCommand failed");
      } else {
        result = WaitReply();
        if (result != 0) {
          PSHTOOL_LOG(result, u"PSHToolCaller::ExecuteCommand Timeout");
          DropConnection();
        } else {
          TakeReply(reply);
        }
      }
      CFLockEventGuard guard(replyLock_);
      awaiting_ = 0;
    }
    if (result != 0) {
      std::u16string shown = TextForLog(text, length);
      PSHTOOL_LOG(result, u"PSHToolCaller::ExecuteCommand failed. cmd='%s'", shown.c_str());
    }
  } catch (...) {
    result = LastErrorOr(static_cast<DWORD>(-1));
    PSHTOOL_LOG(result, u"PSHToolCaller::ExecuteCommand catch exception");
  }
  return result;
}

DWORD CPowerShellPipeClient::WaitReply() {
  // The wait itself runs without the lock, since StoreReply and OnPipeClose need it to set the
  // event.
  HANDLE event;
  {
    CFLockEventGuard guard(replyLock_);
    event = replyEvent_;
  }
  DWORD result = 0;
  if (event == nullptr || WaitForSingleObject(event, replyTimeoutMs_) != WAIT_OBJECT_0) result = kPshReplyTimeout;
  CFLockEventGuard guard(replyLock_);
  if (replyEvent_ != nullptr) CloseHandle(replyEvent_);
  replyEvent_ = nullptr;
  return result;
}

void CPowerShellPipeClient::DropConnection() {
  if (pipeClient_ != nullptr) pipeClient_->Close();
  {
    CFLockEventGuard guard(replyLock_);
    stored_.reset();
  }
  if (job_ != nullptr) TerminateJobObject(job_, 0);
  restartPending_ = true;
}

void CPowerShellPipeClient::OnRecv(const BYTE* record, size_t recordSize) {
  if (record == nullptr || recordSize < pipe_record::kRecvOverhead) return;
  size_t received = vq::LoadU32(record, pipe_record::kSizeOffset);
  // A 341-byte record leaves 341 - 141 = 200 bytes for the message, so a larger size field is
  // refused. The length check above keeps the subtraction from wrapping.
  if (received > recordSize - pipe_record::kRecvOverhead) return;
  const BYTE* message = record + pipe_record::kMessageOffset;
  DWORD kind = received >= pipe_message::kKindOffset + 4 ? vq::LoadU32(message, pipe_message::kKindOffset) : 0;
  PshToolLog(__FILE__, __LINE__, 0, u"PSHToolCaller::OnRecv, InnerPipeProt=%d\n", static_cast<int>(kind));
  if (!pipe_message::IsWellFormedReply(message, received)) return;
  // Only what the header claims is stored: with 200 bytes received and a payload length of 40 that
  // is 188.
  StoreReply(message, pipe_message::kHeaderLength + vq::LoadU32(message, pipe_message::kPayloadLengthOffset));
}

void CPowerShellPipeClient::StoreReply(const BYTE* message, DWORD size) {
  CFLockEventGuard guard(replyLock_);
  // Only the first reply to the waiting request is kept; a late or repeated
  // one is dropped. A tool that does not number its replies (0) is taken at
  // its word, and that leaves one way to take a wrong answer: an unnumbered
  // reply that comes after its request has ended, while the next request on
  // the same connection waits and before that one's own reply, is taken as
  // the next request's answer. That happens when the tool answers one
  // request twice, or when a stop request sent without waiting is answered
  // late. A reply late past its request's time-out cannot be mistaken: the
  // time-out ends the connection and the tool, and the next request goes to
  // a new one. Numbered replies are never mistaken.
  DWORD number = vq::LoadU32(message, pipe_message::kRequestNumberOffset);
  if (awaiting_ == 0 || stored_ != nullptr || (number != 0 && number != awaiting_)) return;
  stored_.reset(CreateReplyBlock(message, size));
  if (replyEvent_ != nullptr) SetEvent(replyEvent_);
}

void CPowerShellPipeClient::TakeReply(ReplyBlock** reply) {
  CFLockEventGuard guard(replyLock_);
  if (stored_ == nullptr) return;
  if (reply != nullptr && stored_->size >= pipe_message::kHeaderLength) {
    *reply = CreateReplyBlock(stored_->data + pipe_message::kHeaderLength, stored_->size - pipe_message::kHeaderLength);
  }
  stored_.reset();
}

void CPowerShellPipeClient::OnPipeClose(const BYTE* record) {
  (void)record;
  lastError_ = kPshConnectionLost;
  // Only a flag is set, since this runs on the receive thread and a restart would have to wait for
  // that thread.
  restartPending_ = true;
  {
    CFLockEventGuard guard(replyLock_);
    // Wakes a waiting request at once instead of letting it run into the time-out.
    if (replyEvent_ != nullptr) SetEvent(replyEvent_);
  }
  PSHTOOL_LOG(kPshConnectionLost, u"PSHToolCaller::OnPipeClose enter, lost connection with execution");
}

void CPowerShellPipeClient::Stop() {
  CFLockEventGuard stopGuard(stopLock_);
  {
    CFLockEventGuard guard(replyLock_);
    stored_.reset();
  }
  if (pipeClient_ != nullptr) pipeClient_->Close();
  started_ = 0;
  {
    CFLockEventGuard guard(replyLock_);
    if (replyEvent_ != nullptr) CloseHandle(replyEvent_);
    replyEvent_ = nullptr;
  }
  if (job_ != nullptr) TerminateJobObject(job_, 0);
  StopPortThread();
  restartPending_ = false;
  // The folder this process made for the tool's pipe goes with the tool,
  // with the socket an ended tool leaves in it.
  RemoveOwnPipeFolder();
}

DWORD CPowerShellPipeClient::InnerStop(bool wait, DWORD value) {
  PSHTOOL_LOG(0, u"PSHToolCaller::InnerStop enter");
  BYTE payload[4];
  vq::StoreU32(payload, 0, value);
  if (++lastRequest_ == 0) lastRequest_ = 1;
  std::vector<uint8_t> message =
      pipe_message::Build(pipe_message::kKindStop, commandSource_.load(), payload, 4, lastRequest_);
  {
    CFLockEventGuard guard(replyLock_);
    if (wait && replyEvent_ == nullptr) replyEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    awaiting_ = wait ? lastRequest_ : 0;
  }
  DWORD result = Send(nullptr, message.data(), static_cast<DWORD>(message.size()));
  if (result == 0 && wait) result = WaitReply();
  {
    CFLockEventGuard guard(replyLock_);
    awaiting_ = 0;
    stored_.reset();
  }
  if (result == 0) result = lastError_.load();
  PSHTOOL_LOG(result, u"PSHToolCaller::InnerStop out");
  return result;
}

std::u16string CPowerShellPipeClient::TextForLog(const char* text, DWORD length) {
  std::string request(text ? text : "", text ? length : 0);
  VqWipeOnExit<std::string> wipeRequest(&request);
  TiXmlDocument document;
  document.Parse(request.c_str());
  std::string shown;
  if (!document.Error()) {
    for (TiXmlElement* element = document.FirstChildElement(); element; element = element->NextSiblingElement()) {
      if (element->Attribute("AdminPWD")) element->SetAttribute("AdminPWD", "");
    }
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    document.Accept(&printer);
    shown = printer.CStr();
  }
  // Whatever could not be read as a request is cut where a password could
  // begin.
  std::string lower;
  for (char c : shown) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (document.Error() || lower.find("adminpwd=\"\"") == std::string::npos) {
    std::string source = document.Error() ? request : shown;
    std::string lowerSource;
    for (char c : source) lowerSource += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string::size_type at = lowerSource.find("pwd");
    shown = at == std::string::npos ? source : source.substr(0, at) + "...";
  }
  return VqAnsiToWide(shown);
}
