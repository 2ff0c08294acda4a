#include "Tools/DUVEredAdaRade64/ToolServer.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeMessageHeader.h"
#include "Platform/Pipe/NamedPipe.h"
#include "Platform/Pipe/SyncApi.h"
#include "Platform/Win32/SecureWipe.h"

using namespace vqpipe;

namespace {

constexpr uint32_t kReplyKind = 5;

void Reply(HANDLE pipe, const std::vector<uint8_t>& payload, uint32_t requestNumber, uint32_t request,
           const ToolFaults& faults) {
  std::vector<uint8_t> body = payload;
  if (const ToolFault* huge = faults.Find("huge", request)) body.assign(static_cast<size_t>(huge->value), 'h');
  if (faults.Find("short", request)) body.assign(2, 0);
  if (const ToolFault* status = faults.Find("status", request)) {
    body.assign(4, 0);
    vq::StoreU32(body.data(), 0, static_cast<uint32_t>(status->value));
  }
  if (faults.Find("unnumbered", request)) requestNumber = 0;
  std::vector<uint8_t> message =
      pipe_message::Build(kReplyKind, 0, body.data(), static_cast<uint32_t>(body.size()), requestNumber);
  if (const ToolFault* header = faults.Find("header", request)) {
    vq::StoreU32(message.data(), pipe_message::kHeaderLengthOffset, static_cast<uint32_t>(header->value));
  }
  if (faults.Find("overlong", request)) {
    vq::StoreU32(message.data(), pipe_message::kPayloadLengthOffset, static_cast<uint32_t>(body.size() + 100));
  }
  if (const ToolFault* kind = faults.Find("kind", request)) {
    vq::StoreU32(message.data(), pipe_message::kKindOffset, static_cast<uint32_t>(kind->value));
  }
  if (const ToolFault* delay = faults.Find("delay", request)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay->value));
  }
  const ToolFault* twice = faults.Find("twice", request);
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(twice->value));
    DWORD written = 0;
    WritePipe(pipe, message.data(), static_cast<DWORD>(message.size()), &written);
  }
}

// Serves one connection until the client goes away.
void Serve(HANDLE pipe, ToolFaults& faults, const RequestHandler& handler) {
  // The read buffers may hold the administrator password: they are wiped
  // before they are reused, grown or freed.
  std::vector<uint8_t> message;
  VqWipeOnExit<std::vector<uint8_t>> wipeMessage(&message);
  for (;;) {
    VqSecureWipeAll(&message);
    message.assign(4096, 0);
    DWORD read = 0;
    size_t have = 0;
    for (;;) {
      BOOL ok = ReadPipe(pipe, message.data() + have, static_cast<DWORD>(message.size() - have), &read);
      have += read;
      if (ok) break;
      if (GetLastError() != ERROR_MORE_DATA) return;
      VqSecureResize(&message, message.size() * 2);
    }
    message.resize(have);
    if (have < pipe_message::kHeaderLength) continue;
    uint32_t kind = vq::LoadU32(message.data(), pipe_message::kKindOffset);
    uint32_t number = vq::LoadU32(message.data(), pipe_message::kRequestNumberOffset);
    uint32_t length = vq::LoadU32(message.data(), pipe_message::kPayloadLengthOffset);
    if (vq::LoadU32(message.data(), pipe_message::kHeaderLengthOffset) != pipe_message::kHeaderLength ||
        length > have - pipe_message::kHeaderLength) {
      continue;
    }
    if (kind == pipe_message::kKindStop) {
      Reply(pipe, std::vector<uint8_t>(message.begin() + pipe_message::kHeaderLength, message.end()), number, 0,
            ToolFaults());
      continue;
    }
    if (kind != pipe_message::kKindCommand) continue;
    uint32_t request = faults.NextRequest();
    if (faults.Find("die", request)) ::_exit(3);
    std::string text(reinterpret_cast<const char*>(message.data()) + pipe_message::kHeaderLength, length);
    faults.Record(text);
    std::vector<uint8_t> payload;
    if (faults.Find("echo", request))
      payload.assign(text.begin(), text.end());
    else if (faults.Find("mirror", request))
      payload = message;
    else
      payload = handler(text);
    VqSecureWipeAll(&text);
    Reply(pipe, payload, number, request, faults);
  }
}

}  // namespace

int RunToolServer(const std::u16string& readyEvent, ToolFaults faults, const RequestHandler& handler) {
  HANDLE pipe = CreateNamedPipeW(u"\\\\.\\PIPE\\QF_PIPE_NAME_FOR_PSHTOOL", PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 0,
                                 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "DUVEredAdaRade64: the pipe cannot be created (error %u)\n", GetLastError());
    return 2;
  }
  // The pipe already exists at this point, so a client that waits for the event finds it when it
  // connects.
  if (!faults.NeverReady()) {
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str());
    if (ready == nullptr) {
      std::fprintf(stderr, "DUVEredAdaRade64: the ready event cannot be opened (error %u)\n", GetLastError());
      CloseHandle(pipe);
      return 2;
    }
    SetEvent(ready);
    CloseHandle(ready);
  }
  for (;;) {
    if (!ConnectNamedPipe(pipe, nullptr)) {
      // The pause keeps a failing connect from turning this loop into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    Serve(pipe, faults, handler);
    // Disconnecting frees this pipe instance, so the same handle can take the next client.
    DisconnectNamedPipe(pipe);
  }
}
