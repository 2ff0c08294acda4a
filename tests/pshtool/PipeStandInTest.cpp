// The local message pipe, the handles of the pipe stand-ins and the receive
// thread over the pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeRecvRecord.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ThreadPipeRecv.h"
#include "Platform/Pipe/CompletionPort.h"
#include "Platform/Pipe/NamedPipe.h"
#include "Platform/Pipe/PipeFolder.h"
#include "Platform/Pipe/ProcessApi.h"
#include "Platform/Pipe/SyncApi.h"
#include "Platform/Pipe/ThreadApi.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/Thread.h"
#include "tests/pshtool/PipeTestFolder.h"
#include "tests/support/TestFolder.h"

using namespace vqpipe;

namespace {

// Plays both sides of the vqpipe calls inside one process, with a second thread wherever a call
// may block, and then puts the receive thread on a client end and records what it hands over. The
// pipe name is fixed, so a test that opens it first makes a PipeTestFolder, which keeps tests
// running at the same time apart. The pipe pair is declared after that folder and is therefore
// closed before the folder goes.
const char16_t kName[] = u"\\\\.\\PIPE\\standin_test";

// A server end and a client end of one pipe.
struct PipePair {
  PipePair() {
    server = CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
    CVqThread accept;
    // Accepting blocks until a client opens the pipe, hence the extra thread. The error is fetched
    // on that thread, because the last error belongs to the thread whose call failed.
    accept.Start([this] { return ConnectNamedPipe(server, nullptr) ? 0u : GetLastError(); });
    client = CreatePipeFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    accept.Join();
    acceptResult = accept.ExitCode();
  }
  ~PipePair() {
    // Null is tested besides INVALID_HANDLE_VALUE because a test that gives the client end away
    // sets it to null, and it must not be closed a second time.
    if (client != INVALID_HANDLE_VALUE && client != nullptr) CloseHandle(client);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  }
  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE client = INVALID_HANDLE_VALUE;
  DWORD acceptResult = 1;
};

// True only if one call took the entire text, as one message.
bool Write(HANDLE pipe, const std::string& text) {
  DWORD written = 0;
  return WritePipe(pipe, text.data(), static_cast<DWORD>(text.size()), &written) && written == text.size();
}

TEST(NamedPipeTest, MessagesKeepTheirBoundsAtAnySize) {
  PipeTestFolder folder;
  PipePair pair;
  ASSERT_NE(INVALID_HANDLE_VALUE, pair.client);
  ASSERT_EQ(0u, pair.acceptResult);
  std::string huge(16u << 20, 'x');
  huge[huge.size() - 1] = 'y';
  CVqThread writer;
  writer.Start(
      [&] { return Write(pair.server, "first") && Write(pair.server, huge) && Write(pair.server, "") ? 0u : 1u; });

  std::vector<char> buffer(4);
  DWORD read = 0;
  EXPECT_FALSE(ReadPipe(pair.client, buffer.data(), 4, &read));  // too small: first part, then the rest
  EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
  EXPECT_EQ("firs", std::string(buffer.data(), read));
  ASSERT_TRUE(ReadPipe(pair.client, buffer.data(), 4, &read));
  EXPECT_EQ("t", std::string(buffer.data(), read));

  DWORD available = 0;
  while (PeekNamedPipe(pair.client, nullptr, 0, nullptr, &available, nullptr) && available == 0) {}
  ASSERT_EQ(huge.size(), available);
  buffer.assign(available, 0);
  ASSERT_TRUE(ReadPipe(pair.client, buffer.data(), available, &read));
  EXPECT_EQ(huge.size(), read);
  EXPECT_EQ('y', buffer[read - 1]);
  ASSERT_TRUE(ReadPipe(pair.client, buffer.data(), available, &read));
  EXPECT_EQ(0u, read);
  writer.Join();
  EXPECT_EQ(0u, writer.ExitCode());

  // The peer is the process that made the other end.
  ULONG server = 0, client = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(pair.client, &server));
  ASSERT_TRUE(GetNamedPipeClientProcessId(pair.server, &client));
  EXPECT_EQ(static_cast<ULONG>(::getpid()), server);
  EXPECT_EQ(static_cast<ULONG>(::getpid()), client);

  // Whole messages sent before the peer left are still read; then the pipe is broken.
  ASSERT_TRUE(Write(pair.server, "last"));
  DisconnectNamedPipe(pair.server);
  while (PeekNamedPipe(pair.client, nullptr, 0, nullptr, &available, nullptr) && available == 0) {}
  EXPECT_EQ(4u, available);
  ASSERT_TRUE(ReadPipe(pair.client, buffer.data(), 4, &read));
  EXPECT_FALSE(PeekNamedPipe(pair.client, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(ERROR_BROKEN_PIPE, GetLastError());
}

// A call given a handle of another kind of object fails, with the last
// error ERROR_INVALID_HANDLE, and leaves that object alone.
TEST(NamedPipeTest, CallsOnAHandleOfAnotherKindFailAsAnInvalidHandle) {
  // Manual reset and not signalled, so if one of the wrong calls below set it, the zero wait at
  // the end would show it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  ASSERT_NE(nullptr, port);
  struct Case {
    const char* call;
    // Returns true when the call reports failure in its own way: -1 for ResumeThread, WAIT_FAILED
    // for the wait, false for the others.
    std::function<bool()> failed;
  } cases[] = {
      {"ResumeThread", [&] { return ResumeThread(event) == static_cast<DWORD>(-1); }},
      {"TerminateProcess", [&] { return !TerminateProcess(event, 1); }},
      {"TerminateThread", [&] { return !TerminateThread(event, 1); }},
      {"WaitForSingleObject", [&] { return WaitForSingleObject(port, 0) == WAIT_FAILED; }},
      {"PostQueuedCompletionStatus", [&] { return !PostQueuedCompletionStatus(event, 0, 0, nullptr); }},
      {"DisconnectNamedPipe", [&] { return !DisconnectNamedPipe(event); }},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an error left by the case before cannot pass for this one's.
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(c.failed()) << c.call;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << c.call;
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
  EXPECT_TRUE(CloseHandle(port));
  EXPECT_TRUE(CloseHandle(event));
}

TEST(NamedPipeTest, RefusesAFolderOthersCanEnter) {
  PipeTestFolder folder;
  // Mode 0755 lets other users enter. Both ends are refused with ERROR_ACCESS_DENIED, the client
  // even though no pipe exists, so the folder is judged before the pipe is looked for.
  ASSERT_EQ(0, ::chmod(folder.folder().path().c_str(), 0755));
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreatePipeFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

// Without a setting the process's folder lies in the user's runtime folder,
// where folders of ended processes are cleared away.
TEST(PipeFolderTest, InTheRuntimeFolderEachProcessHasAFolderOfItsOwn) {
  vqtest::TestFolder runtime("runtime");
  ASSERT_EQ(0, ::chmod(runtime.path().c_str(), 0700));
  ::unsetenv("VQ_PIPE_DIR");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  RemoveOwnPipeFolder();
  std::string user = runtime / "vq-pipe";
  ::mkdir(user.c_str(), 0700);
  std::string ended = user + "/999999999";  // no process has this id
  ::mkdir(ended.c_str(), 0700);
  std::string folder;
  ASSERT_EQ(ERROR_SUCCESS, vqpipe::PipeFolder(&folder));
  EXPECT_EQ(user + "/" + std::to_string(::getpid()), folder);
  struct stat info;
  ASSERT_EQ(0, ::stat(folder.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777u);
  EXPECT_NE(0, ::access(ended.c_str(), F_OK));  // the folder of an ended process is gone
  RemoveOwnPipeFolder();
  EXPECT_NE(0, ::access(folder.c_str(), F_OK));
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Another user who makes the folder a predictable name would give first
// cannot keep the pipes from being made: the folder has a name nobody can
// guess, and is the user's own.
TEST(PipeFolderTest, AFolderMadeFirstBySomeoneElseBlocksNothing) {
  ::unsetenv("VQ_PIPE_DIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  RemoveOwnPipeFolder();
  // The name a fixed scheme would give; a folder of that name that is there
  // already (other programs' own) is left as it is.
  std::string squatted = "/tmp/vq-pipe-" + std::to_string(::geteuid());
  bool made = ::mkdir(squatted.c_str(), 0777) == 0;
  if (made) {
    ASSERT_EQ(0, ::chmod(squatted.c_str(), 0777));
    if (::geteuid() == 0) {
      ASSERT_EQ(0, ::chown(squatted.c_str(), 4242, 4242));
    }
  }
  std::string folder;
  ASSERT_EQ(ERROR_SUCCESS, vqpipe::PipeFolder(&folder));
  EXPECT_EQ(0u, folder.rfind(squatted + "-", 0)) << folder;
  struct stat info;
  ASSERT_EQ(0, ::lstat(folder.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(::geteuid(), info.st_uid);
  EXPECT_EQ(0700u, info.st_mode & 0777u);
  HANDLE server = CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, server);
  if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  RemoveOwnPipeFolder();
  EXPECT_NE(0, ::access(folder.c_str(), F_OK));
  if (made) ::rmdir(squatted.c_str());
}

// A folder of the wrong owner or mode is refused with a line naming it.
TEST(PipeFolderTest, RefusalNamesTheFolder) {
  vqtest::TestFolder runtime("runtime");
  ASSERT_EQ(0, ::chmod(runtime.path().c_str(), 0700));
  std::string open = runtime / "vq-pipe";
  ASSERT_EQ(0, ::mkdir(open.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(open.c_str(), 0755));
  ::unsetenv("VQ_PIPE_DIR");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  RemoveOwnPipeFolder();
  std::string folder;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), vqpipe::PipeFolder(&folder));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, said.find(open)) << said;
  EXPECT_NE(std::string::npos, said.find("other users may enter it")) << said;
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Collects what the receive thread hands over.
class Recorder : public IPipeCommunicator {
 public:
  // Runs on the receive thread while the test reads from its own, hence the lock. The bytes are
  // copied, because the call gives only a pointer.
  void OnRecv(const BYTE* record, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    records.emplace_back(record, record + size);
  }
  void OnPipeClose(const BYTE* record) override {
    std::lock_guard<std::mutex> lock(mutex);
    // No size is passed for a close record; its length is fixed by kCloseSize.
    closes.emplace_back(record, record + pipe_record::kCloseSize);
    // Only asks the thread to end; waiting for it is left to the test's Stop, since a thread
    // cannot wait for itself.
    if (thread) thread->RequestStop();  // as the pipe client does
  }
  DWORD Send(void*, const void*, DWORD) override { return 0; }
  size_t Closes() {
    std::lock_guard<std::mutex> lock(mutex);
    return closes.size();
  }
  CThreadPipeRecv* thread = nullptr;
  std::mutex mutex;
  std::vector<std::vector<BYTE>> records;
  std::vector<std::vector<BYTE>> closes;
};

TEST(ThreadPipeRecvTest, HandsOverEachMessageAndOneCloseRecord) {
  PipeTestFolder folder;
  PipePair pair;
  ASSERT_NE(INVALID_HANDLE_VALUE, pair.client);
  Recorder recorder;
  CThreadPipeRecv thread;
  // Set before the thread starts, as the close callback reads it without further notice.
  recorder.thread = &thread;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, thread.Attach(INVALID_HANDLE_VALUE, &recorder));
  // A refused Attach does not take the handle: the same one is attached successfully right after.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, thread.Attach(pair.client, nullptr));
  ASSERT_EQ(0u, thread.Attach(pair.client, &recorder));
  HANDLE client = pair.client;
  pair.client = nullptr;  // the thread owns it now
  ASSERT_EQ(0u, thread.Start());
  ASSERT_TRUE(Write(pair.server, "hello"));
  // Disconnecting straight after the write checks the order: the message is still handed over, and
  // the close record follows it.
  DisconnectNamedPipe(pair.server);
  while (recorder.Closes() == 0) Sleep(10);
  thread.Stop();

  // The thread has ended, so the lists are read without the lock.
  ASSERT_EQ(1u, recorder.records.size());
  const std::vector<BYTE>& record = recorder.records[0];
  ASSERT_EQ(5u + pipe_record::kRecvOverhead, record.size());
  EXPECT_EQ(0u, vq::LoadU32(record.data(), pipe_record::kErrorOffset));
  // The record keeps only the low 32 bits of the handle, so the expected value is cut in the same
  // way.
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(client)),
            vq::LoadU32(record.data(), pipe_record::kSourceOffset));
  EXPECT_EQ(5u, vq::LoadU32(record.data(), pipe_record::kSizeOffset));
  EXPECT_EQ("hello", std::string(reinterpret_cast<const char*>(record.data()) + pipe_record::kMessageOffset, 5));
  // A zero byte ends the record after the message, and it is counted in kRecvOverhead.
  EXPECT_EQ(0, record.back());

  ASSERT_EQ(1u, recorder.closes.size());
  const std::vector<BYTE>& close = recorder.closes[0];
  EXPECT_EQ(ERROR_BROKEN_PIPE, vq::LoadU32(close.data(), pipe_record::kCloseErrorOffset));
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(client)),
            vq::LoadU32(close.data(), pipe_record::kCloseHandleOffset));
}

}  // namespace
