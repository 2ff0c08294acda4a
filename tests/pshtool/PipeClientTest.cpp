// The pipe client against the tool process, sound and misbehaving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClient.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"
#include "Platform/Pipe/NamedPipe.h"
#include "Platform/Pipe/PipeFolder.h"
#include "Platform/Pipe/ProcessApi.h"
#include "Platform/Pipe/ThreadApi.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/Thread.h"
#include "Tools/vqhost/SecretInput.h"
#include "tests/pshtool/PipeTestFolder.h"
#include "tests/support/LogCapture.h"

namespace {

// Starts the tool process through CPowerShellPipeClient, lets it misbehave as VQ_PSHTOOL_FAULT
// says, and checks result codes, replies and what is left running. A test sets the fault before
// Start, because the tool takes it from the environment it is started with. The fixture notes the
// tools' process ids as it goes, since after Stop they are what proves that the processes are
// gone. The last test needs no process and looks only at the text prepared for the log.
struct Answer {
  DWORD code = 0;
  bool hasReply = false;
  std::string payload;
};

// Threads of this process made by the pipe layer.
size_t PipeThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The kernel keeps a name for each thread in its comm file; the pipe layer's threads are told
    // from the test's own by that name.
    if (name == VQ_THREAD_NAME) ++count;
  }
  return count;
}

class PipeClientTest : public ::testing::Test {
 protected:
  void SetFault(const char* fault) { ::setenv("VQ_PSHTOOL_FAULT", fault, 1); }

  // The defaults leave 10 seconds for the tool to become ready and 3 for a reply; tests that
  // expect a timeout pass shorter or fitting values.
  DWORD Start(DWORD readyMs = 10000, DWORD replyMs = 3000) {
    client_.SetStartFlags(3, 1);
    client_.SetTimeouts(readyMs, replyMs, 1);
    return client_.Initialize();
  }

  // Copies the reply and releases the block here, so tests never own one. A reply pointer still
  // null after the call gives hasReply false, which keeps "no reply" apart from an empty reply.
  // Tools are noted after the command, because a request can be served by another process than the
  // one Start made, as after "die".
  Answer Ask(const std::string& text) {
    Answer answer;
    ReplyBlock* reply = nullptr;
    answer.code = client_.ExecuteCommand(text.data(), static_cast<DWORD>(text.size()), &reply);
    NoteTools();
    if (reply) {
      answer.hasReply = true;
      answer.payload.assign(reinterpret_cast<const char*>(reply->data), reply->size);
      ReleaseReplyBlock(reply);
    }
    return answer;
  }

  void NoteTools() {
    std::vector<DWORD> ids;
    if (client_.Job() && vqpipe::QueryJobProcessIds(client_.Job(), &ids))
      tools_.insert(tools_.end(), ids.begin(), ids.end());
  }

  // Stops the client and checks that no tool process it started and no
  // thread of its own is left.
  void StopAndExpectNoToolLeft() {
    // Must come before Stop, while the job can still name its processes.
    NoteTools();
    client_.Stop();
    EXPECT_EQ(0u, PipeThreadCount());
    for (DWORD pid : tools_) {
      errno = 0;
      // Signal 0 sends nothing and only asks whether the process exists. An ended child that
      // nobody has waited for still counts as existing, so ESRCH shows that the tool was reaped as
      // well as ended.
      EXPECT_EQ(-1, ::kill(static_cast<pid_t>(pid), 0)) << "tool " << pid << " still there";
      EXPECT_EQ(ESRCH, errno);
    }
  }

  // Declared before the client, so it is destroyed after it: the folder and its variables outlast
  // the client's own cleanup.
  PipeTestFolder folder_;
  CPowerShellPipeClient client_;
  std::vector<DWORD> tools_;
};

TEST_F(PipeClientTest, RequestTravelsAsOneMessageWithItsHeaderAndTheReplyComesBack) {
  // With "mirror" the reply's payload is the whole message the tool received, header included, so
  // the test can look at the bytes sent.
  SetFault("mirror");
  ASSERT_EQ(0u, Start());
  NoteTools();
  ASSERT_EQ(1u, tools_.size());
  std::string text = "<CommandRequest CmdIndex=\"4\" SgName=\"First Storage Group\"/>";
  Answer answer = Ask(text);
  ASSERT_EQ(0u, answer.code);
  ASSERT_TRUE(answer.hasReply);
  const std::string& message = answer.payload;
  // The header is four 32-bit words, 128 zero bytes and the text length: 16 + 128 + 4 = 148. The
  // text here has 59 characters, so the message has 207 bytes.
  ASSERT_EQ(148 + text.size(), message.size());
  EXPECT_EQ(148u, vq::LoadU32(message.data(), 0));
  EXPECT_EQ(1u, vq::LoadU32(message.data(), 4));  // the request's number
  EXPECT_EQ(3u, vq::LoadU32(message.data(), 8));
  EXPECT_EQ(5u, vq::LoadU32(message.data(), 12));
  EXPECT_EQ(std::string(128, '\0'), message.substr(16, 128));
  EXPECT_EQ(text.size(), vq::LoadU32(message.data(), 144));
  EXPECT_EQ(text, message.substr(148));

  StopAndExpectNoToolLeft();
  client_.Stop();  // a second stop finds nothing more to end
  ASSERT_NE(nullptr, client_.PipeClient());
  // The pipe client object outlives the stop; only its connection is closed, and Send says so by
  // its result.
  EXPECT_EQ(static_cast<DWORD>(kPipeStateClosed), client_.PipeClient()->Send(nullptr, "x", 1));
}

TEST_F(PipeClientTest, StopRequestIsAnsweredAndNeedsAConnection) {
  SetFault("echo");
  ASSERT_EQ(0u, Start());
  EXPECT_EQ(0u, client_.InnerStop(true, 7));
  EXPECT_EQ("<after/>", Ask("<after/>").payload);  // the stop's answer is not taken for the next request
  StopAndExpectNoToolLeft();
  EXPECT_EQ(static_cast<DWORD>(kPipeStateClosed), client_.InnerStop(true, 7));
}

struct BadReplyCase {
  const char* fault;  // applies to the first request only
  DWORD code;         // result of that request
  bool hasReply;
  size_t replySize;
};

class BadReplyTest : public PipeClientTest, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReplyTest, EndsWithAClearResultAndTheNextRequestIsServed) {
  const BadReplyCase& bad = GetParam();
  // For example "echo,kind:4@1": the first request meets the fault and later ones are echoed. The
  // 4000 ms reply wait is shorter than the 6000 ms delay case, which therefore times out.
  SetFault((std::string("echo,") + bad.fault + "@1").c_str());
  ASSERT_EQ(0u, Start(10000, 4000));
  Answer first = Ask("<first/>");
  EXPECT_EQ(bad.code, first.code);
  EXPECT_EQ(bad.hasReply, first.hasReply);
  if (bad.hasReply) {
    EXPECT_EQ(bad.replySize, first.payload.size());
  }

  // Shows that the client is usable again after the fault, and that a late or repeated answer to
  // the first request is not handed out as this one's.
  Answer second = Ask("<second/>");
  EXPECT_EQ(0u, second.code);
  EXPECT_EQ("<second/>", second.payload);
  StopAndExpectNoToolLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadReplyTest,
    ::testing::Values(BadReplyCase{"kind:4", kPshReplyTimeout, false, 0},
                      BadReplyCase{"kind:16", kPshReplyTimeout, false, 0},
                      BadReplyCase{"header:100", kPshReplyTimeout, false, 0},
                      BadReplyCase{"header:0", kPshReplyTimeout, false, 0},
                      BadReplyCase{"overlong", kPshReplyTimeout, false, 0},
                      BadReplyCase{"delay:6000", kPshReplyTimeout, false, 0},  // late: never the next answer
                      BadReplyCase{"twice:1500", 0, true, 8},                  // the copy is not the next answer
                      BadReplyCase{"die", 0, false, 0},                        // tool gone mid-request
                      BadReplyCase{"short", 0, true, 2}, BadReplyCase{"unnumbered", 0, true, 8},  // taken at its word
                      BadReplyCase{"huge:16777216", 0, true, 16u << 20}),
    [](const ::testing::TestParamInfo<BadReplyCase>& tested) {
      std::string name;
      for (const char* c = tested.param.fault; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(PipeClientTest, ToolThatNeverBecomesReadyLeavesNoPipeAndNoProcess) {
  SetFault("never-ready");
  // A start that runs out of time still returns 0. What shows the failure is the null pipe client,
  // and -1 for any request made afterwards.
  EXPECT_EQ(0u, Start(300));
  EXPECT_EQ(nullptr, client_.PipeClient());
  EXPECT_EQ(static_cast<DWORD>(-1), Ask("<x/>").code);
  StopAndExpectNoToolLeft();
  // Makes sure a tool had really been started, as the check before it would also pass with no ids
  // noted.
  EXPECT_FALSE(tools_.empty());
}

// Every connect of the server asks for a start: a connected pipe keeps its
// one tool, and a tool that is not reached ends before the next one starts.
TEST_F(PipeClientTest, RepeatedStartsKeepOneToolAtATime) {
  SetFault("mirror");
  std::vector<DWORD> first;
  for (int connect = 0; connect < 5; ++connect) {
    ASSERT_EQ(0u, Start());
    std::vector<DWORD> running;
    ASSERT_TRUE(vqpipe::QueryJobProcessIds(client_.Job(), &running));
    EXPECT_EQ(1u, running.size()) << "connect " << connect;
    if (connect == 0) first = running;
    EXPECT_EQ(first, running) << "connect " << connect;
    EXPECT_TRUE(Ask("<CommandRequest CmdIndex=\"0\"/>").hasReply);
  }
  StopAndExpectNoToolLeft();
}

TEST_F(PipeClientTest, ToolThatIsNotReadyEndsWhenTheNextStarts) {
  SetFault("never-ready");
  for (int start = 0; start < 3; ++start) {
    EXPECT_EQ(0u, Start(300));
    std::vector<DWORD> running;
    ASSERT_TRUE(vqpipe::QueryJobProcessIds(client_.Job(), &running));
    EXPECT_EQ(1u, running.size()) << "start " << start;
  }
  StopAndExpectNoToolLeft();
}

// The host reads both passwords from its environment and removes them there,
// so the tool it starts finds neither in its own.
TEST_F(PipeClientTest, ToolGetsNoPasswordOfTheHost) {
  ::setenv("VQ_ADMIN_PASSWORD", "admin-s3cret-7", 1);
  ::setenv("VQ_IMAGE_PASSWORD", "image-s3cret-8", 1);
  std::string admin, image;
  ASSERT_TRUE(SecretFromEnvironment("VQ_ADMIN_PASSWORD", &admin));
  ASSERT_TRUE(SecretFromEnvironment("VQ_IMAGE_PASSWORD", &image));
  EXPECT_EQ("admin-s3cret-7", admin);
  EXPECT_EQ("image-s3cret-8", image);
  EXPECT_EQ(nullptr, std::getenv("VQ_ADMIN_PASSWORD"));
  EXPECT_EQ(nullptr, std::getenv("VQ_IMAGE_PASSWORD"));
  SetFault("mirror");
  ASSERT_EQ(0u, Start());
  NoteTools();
  ASSERT_FALSE(tools_.empty());
  for (DWORD pid : tools_) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(environment.empty());
    EXPECT_EQ(std::string::npos, environment.find("s3cret")) << "tool " << pid;
  }
  StopAndExpectNoToolLeft();
  ::unsetenv("VQ_ADMIN_PASSWORD");
  ::unsetenv("VQ_IMAGE_PASSWORD");
}

// Without a folder named for it, the process makes its own pipe folder; the
// tool's socket is made there, and both are gone once the client stops.
TEST_F(PipeClientTest, StopRemovesTheProcessPipeFolderAndSocket) {
  vqtest::TestFolder runtime("runtime");
  ASSERT_EQ(0, ::chmod(runtime.path().c_str(), 0700));
  ::unsetenv("VQ_PIPE_DIR");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  vqpipe::RemoveOwnPipeFolder();
  SetFault("mirror");
  ASSERT_EQ(0u, Start());
  std::string folder;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), vqpipe::PipeFolder(&folder));
  EXPECT_EQ(0u, folder.rfind(runtime.path(), 0)) << folder;
  size_t sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("pipe.", 0) == 0) ++sockets;
  }
  EXPECT_EQ(1u, sockets);
  StopAndExpectNoToolLeft();
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("VQ_PIPE_DIR", folder_.folder().path().c_str(), 1);
}

// The one case where a reply without a number is taken for the wrong
// request: a repeated reply that comes while the next request still waits
// for its own.
TEST_F(PipeClientTest, UnnumberedRepeatedReplyCanPassForTheNextAnswer) {
  SetFault("echo,unnumbered@1,twice:1500@1,delay:3000@2");
  ASSERT_EQ(0u, Start(10000, 6000));
  EXPECT_EQ("<first/>", Ask("<first/>").payload);
  EXPECT_EQ("<first/>", Ask("<second/>").payload);  // the copy came first
  EXPECT_EQ("<third/>", Ask("<third/>").payload);
  StopAndExpectNoToolLeft();
}

TEST_F(PipeClientTest, MissingToolFailsTheStart) {
  VqSetExecutablePathForTest((folder_.folder() / "nowhere/host").c_str());
  // An EXPECT does not leave the test on failure, so the changed path is taken back in either case
  // and later tests do not start with it.
  EXPECT_EQ(static_cast<DWORD>(kPshActivateFailed), Start());
  VqSetExecutablePathForTest(nullptr);
  EXPECT_EQ(static_cast<DWORD>(-1), Ask("<x/>").code);
  StopAndExpectNoToolLeft();
}

TEST_F(PipeClientTest, RefusesAPipeServerThatIsNotItsTool) {
  SetFault("never-ready");
  // Another process of the user takes the pipe name and signals the ready
  // event it finds; this test plays that process.
  CVqThread start;
  DWORD result = 1;
  // Start blocks until the ready event comes, so it runs on its own thread while this one acts as
  // the other process. The result is read only after Join.
  start.Start([&] {
    result = Start(10000);
    return 0u;
  });
  std::string event;
  std::string pipe = folder_.folder() / "pipe.QF_PIPE_NAME_FOR_PSHTOOL";
  // Waits until both the event and the pipe name are in the folder, so the name is taken over when
  // already in use and not before. The event's name is what follows the six characters "event.":
  // "event.abc" gives "abc".
  while (event.empty() || !std::filesystem::exists(pipe)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.folder().path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("event.", 0) == 0) event = name.substr(6);
    }
    Sleep(5);
  }
  HANDLE impostor = vqpipe::CreateNamedPipeW(u"\\\\.\\PIPE\\QF_PIPE_NAME_FOR_PSHTOOL", PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, impostor);
  CVqThread accept;
  // Accepting blocks until the client connects, so it needs a thread of its own; this thread still
  // has to set the event that lets the client come.
  accept.Start([&] { return vqpipe::ConnectNamedPipe(impostor, nullptr) ? 0u : 1u; });
  HANDLE ready = vqpipe::OpenEventW(EVENT_MODIFY_STATE, FALSE, std::u16string(event.begin(), event.end()).c_str());
  ASSERT_NE(nullptr, ready);
  vqpipe::SetEvent(ready);
  CloseHandle(ready);
  start.Join();
  accept.Join();
  // The client did reach a pipe, but one served by this test process and not by the tool it
  // started, so the start ends with an error.
  EXPECT_EQ(static_cast<DWORD>(kPshPipeInitFailed), result);
  EXPECT_NE(0u, Ask("<x/>").code);
  CloseHandle(impostor);
  StopAndExpectNoToolLeft();
}

TEST_F(PipeClientTest, FailedRequestIsLoggedWithoutThePassword) {
  LogCapture logs;
  SetFault("kind:4");
  ASSERT_EQ(0u, Start(10000, 500));
  Answer answer = Ask("<CommandRequest CmdIndex=\"1\" ServerName=\"EX1\" AdminName=\"adm\" AdminPWD=\"s3cret\"/>");
  EXPECT_EQ(static_cast<DWORD>(kPshReplyTimeout), answer.code);
  StopAndExpectNoToolLeft();
  bool logged = false;
  // Two things are checked: no captured line holds the password, and the failure line still shows
  // the admin name. Without the second, a log that dropped the whole request would pass as well.
  for (const std::string& line : logs.DiagLines()) {
    EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
    if (line.find("ExecuteCommand failed. cmd='") != std::string::npos) {
      logged = true;
      EXPECT_NE(std::string::npos, line.find("AdminName=\"adm\"")) << line;
    }
  }
  EXPECT_TRUE(logged);
}

// A receive thread that cannot start closes the pipe it was handed as it
// goes; the client does not close it again. A second close would hand the
// system a handle it may since have given to something else.
TEST_F(PipeClientTest, APipeWhoseReceiveThreadCannotStartIsClosedOnce) {
  HANDLE pipe = vqpipe::CreateNamedPipeW(u"\\\\.\\PIPE\\QF_PIPE_NAME_FOR_PSHTOOL", PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  CPipeClient client;
  vqtest::FailThreadCreation(1);
  SetLastError(0);
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), client.StartRecvThread(pipe, &client));
  vqtest::FailThreadCreation(0);
  EXPECT_NE(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << "a closed handle was used again";
  EXPECT_FALSE(CloseHandle(pipe));  // it is closed
}

TEST(RequestLogTextTest, PasswordIsRemovedHoweverItIsWritten) {
  // The value is written with either kind of quote, with entities inside, without an end, without
  // quotes under a lower-case name, and twice in two documents. Only the part "s3cret" is searched
  // for, so a removal that stops at an entity is noticed too.
  const char* requests[] = {
      "<?xml version=\"1.0\"  standalone='no' ?><CommandRequest CmdIndex=\"1\" AdminPWD=\"s3cret\" />",
      "<CommandRequest AdminPWD='it&quot;s3cret' GetOrg=\"1\"/>",
      "<CommandRequest AdminPWD=\"a&amp;s3cret&apos;\"/>",
      "<CommandRequest AdminPWD=\"s3cret",  // not a whole document
      "<CommandRequest adminpwd=s3cret/>",
      "<CommandRequest AdminPWD=\"s3cret\"/><CommandRequest AdminPWD=\"s3cret\"/>",
  };
  for (const char* request : requests) {
    std::u16string shown = CPowerShellPipeClient::TextForLog(request, static_cast<DWORD>(std::strlen(request)));
    EXPECT_EQ(std::u16string::npos, shown.find(u"s3cret")) << request;
  }
  // The counterpart: other attributes must survive, or an empty text would satisfy the loop above.
  // 44 is the length of this request without its closing null.
  std::u16string kept = CPowerShellPipeClient::TextForLog("<CommandRequest CmdIndex=\"9\" MdbName=\"DB1\"/>", 44);
  EXPECT_NE(std::u16string::npos, kept.find(u"MdbName=\"DB1\""));
}

}  // namespace
