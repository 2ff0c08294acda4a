// The common file: the host's questions on a full disk or a failed read,
// cloud and network paths, and the share credentials of the host processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/CommonFile.h"
#include "ExchangeBackup/ImageProc/NetPath.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/FileFaults.h"
#include "Platform/Win32/NetShare.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/ThreadToken.h"
#include "tests/imagewriter/TestSupport.h"

namespace {

using vq::ErrorKind;

// A host that answers the questions from a script and clears the full disk
// when it answers "retry".
struct ScriptedHost {
  // Answers are used in order, one for each question. With {0, x} the first question gets 0, the
  // second x, and a third would get 5.
  std::vector<DWORD> answers;
  std::vector<DWORD> asked;
  // Stays true only while each payload byte seen so far is zero. One nonzero byte in any question
  // clears it for good.
  bool payloadZero = true;

  static DWORD Callback(void* context, DWORD id, void* data) {
    ScriptedHost* host = static_cast<ScriptedHost*>(context);
    const BYTE* payload = static_cast<const BYTE*>(data);
    host->asked.push_back(id);
    for (size_t i = 0; i < vq::kImageCallbackPayloadSize; ++i) host->payloadZero &= payload[i] == 0;
    // The id was pushed just above, so the first question already sees a size of 1 and takes
    // answers[0]. Once the script has run out, the answer is 5.
    DWORD answer = host->asked.size() <= host->answers.size() ? host->answers[host->asked.size() - 1] : 5;
    // This has to happen before the return: the retried write would otherwise meet the same limit
    // and ask a second time.
    if (answer == 0) vqtest::ClearFileFaults();  // the user made room
    return answer;
  }
};

class CommonFileTest : public ::testing::Test {
 protected:
  // Faults are set through free functions and do not end with the fixture, so they are cleared
  // here even when an ASSERT leaves a test early.
  void TearDown() override { vqtest::ClearFileFaults(); }
  vqtest::TestFolder dir;
};

TEST_F(CommonFileTest, FullDiskAsksAndTheAnswerDecides) {
  // Answer 0 lets the write go through. Error kinds 26 and 41 both come back as 41. A bare 5
  // leaves the write with 0xB, the same kind a file without a callback returns.
  struct Case {
    DWORD answer;
    uint32_t kind;  // of the write's result
  } cases[] = {{0, 0}, {vq::MakeError(1, 0x86, 26), 41}, {vq::MakeError(1, 0x86, 41), 41}, {5, 0xB}};
  std::vector<uint8_t> data = vqt::Pattern(100000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedHost host;
    host.answers = {c.answer};
    // The answer is part of the name, so each case writes a fresh file and the fault below matches
    // that file alone.
    std::string name = "full-" + std::to_string(c.answer);
    CCommonFile f(&ScriptedHost::Callback, &host);
    ASSERT_EQ(0u, f.Open(dir.Wide(name).c_str(), 3));
    // Of the 100000 bytes, 30000 fit before the question is asked. After a retry the write must go
    // on with the other 70000 from byte 30000.
    vqtest::InjectDiskFullAfter(30000, name);
    DWORD n = 0;
    EXPECT_EQ(c.kind, ErrorKind(f.Write(data.data(), static_cast<DWORD>(data.size()), &n)));
    // One question per failure: a retry succeeds at once because the callback has lifted the
    // limit, and the other answers end the write.
    EXPECT_EQ(std::vector<DWORD>{6}, host.asked);
    EXPECT_TRUE(host.payloadZero);
    ASSERT_EQ(0u, f.Close());
    std::vector<uint8_t> onDisk = vqt::ReadAll(dir.File(name));
    if (c.kind == 0) {
      EXPECT_EQ(data, onDisk);  // the rest followed what fitted, nothing twice
    } else {
      // Giving up does not take back the part that fitted.
      EXPECT_EQ(30000u, onDisk.size());
    }
    // The callback clears the fault only for answer 0. After the other three answers the limit
    // would otherwise still be set when the next case begins.
    vqtest::ClearFileFaults();
  }
}

TEST_F(CommonFileTest, ReadFailureAsksWithItsOwnMessage) {
  vqt::WriteAll(dir.File("src"), vqt::Pattern(64, 8));
  ScriptedHost host;
  // One answer for each of the two injected failures: the first is retried, the second gives up.
  host.answers = {0, vq::MakeError(1, 0x86, 26)};
  CCommonFile f(&ScriptedHost::Callback, &host);
  ASSERT_EQ(0u, f.Open(dir.Wide("src").c_str(), 0));
  vqtest::InjectReadFailure(1);
  uint8_t buf[64];
  DWORD n = 0;
  EXPECT_EQ(0u, f.Read(buf, 64, &n));  // asked once, retried
  EXPECT_EQ(64u, n);
  // The first failure is used up and its answer cleared the faults, so the second one needs its
  // own injection.
  vqtest::InjectReadFailure(1);
  // The successful read left the position at 64, the end of the file. Going back gives the second
  // read the same 64 bytes to ask for.
  f.Seek(0, 0, 0);
  // Kind 26 from the host becomes 41 here too, as it does for a write.
  EXPECT_EQ(41u, ErrorKind(f.Read(buf, 64, &n)));
  // A failed read asks with id 3, where a full disk asks with id 6.
  EXPECT_EQ((std::vector<DWORD>{3, 3}), host.asked);
}

TEST_F(CommonFileTest, OtherWriteFailuresAndNoCallbackDoNotAsk) {
  // Mode 0 does not create a file, so it has to exist before the open.
  vqt::WriteAll(dir.File("ro"), {1});
  ScriptedHost host;
  CCommonFile readOnly(&ScriptedHost::Callback, &host);
  ASSERT_EQ(0u, readOnly.Open(dir.Wide("ro").c_str(), 0));
  DWORD n = 0;
  // The file was opened with mode 0 and refuses the write. That is not a full disk, so the error
  // comes back at once and the host hears nothing.
  EXPECT_EQ(0x107u, ErrorKind(readOnly.Write("x", 1, &n)));
  EXPECT_TRUE(host.asked.empty());

  CCommonFile silent(nullptr, nullptr);
  ASSERT_EQ(0u, silent.Open(dir.Wide("quiet").c_str(), 3));
  // A limit of 0 means that not even the first byte fits.
  vqtest::InjectDiskFullAfter(0);
  EXPECT_EQ(0xBu, ErrorKind(silent.Write("x", 1, &n)));
  vq::ErrorCode none = 0;
  CWin32File bare(nullptr, nullptr);
  // Called directly on a file without a callback, the question must report failure and also fill
  // in the error. The variable starts at 0, so kind 5 proves that it was set.
  EXPECT_NE(0u, bare.AskHostOnWriteError(&none));
  EXPECT_EQ(5u, ErrorKind(none));
}

TEST_F(CommonFileTest, ClosedAndBadArguments) {
  CCommonFile f(nullptr, nullptr);
  uint8_t b[1];
  DWORD n;
  // A null path, a mode above 3 and an empty path are each refused with kind 9. The object stays
  // closed afterwards, which the calls below rely on.
  EXPECT_EQ(9u, ErrorKind(f.Open(nullptr, 0)));
  EXPECT_EQ(9u, ErrorKind(f.Open(dir.Wide("x").c_str(), 4)));
  EXPECT_EQ(9u, ErrorKind(f.Open(u"", 3)));
  EXPECT_EQ(5u, ErrorKind(f.Read(b, 1, &n)));
  EXPECT_EQ(5u, ErrorKind(f.Write(b, 1, &n)));
  EXPECT_EQ(5u, ErrorKind(f.Seek(0, 0, 0)));
  EXPECT_EQ(5u, ErrorKind(f.Flush()));
  // GetSize has no error code to return, so all ones stands for failure and must not be taken for
  // a length.
  EXPECT_EQ(~0ull, f.GetSize());
  // Unlike the calls above, SetEnd and Close succeed on a closed file, so cleanup code may call
  // Close without knowing whether an open worked.
  EXPECT_EQ(0u, f.SetEnd());
  EXPECT_EQ(0u, f.Close());
  // The refused opens have not spoiled the object: this one gets as far as looking for the file
  // and reports that it is missing.
  EXPECT_EQ(0x105u, ErrorKind(f.Open(dir.Wide("missing").c_str(), 0)));
}

TEST(NetPathTest, PathShapes) {
  // The cloud prefix is matched without regard to case but needs its backslash, so neither
  // "Cloudx\a" nor "Cloud" alone counts. A server without a share is a network path with an empty
  // root, while a device path and two bare backslashes are no network paths.
  struct Case {
    const char16_t* path;
    bool cloud;
    bool network;
    const char16_t* root;
  } cases[] = {
      {u"Cloud\\bucket\\a.img", true, false, u""},
      {u"cLOUD\\x", true, false, u""},
      {u"Cloudx\\a", false, false, u""},
      {u"Cloud", false, false, u""},
      {u"\\\\srv\\share\\dir\\f.img", false, true, u"\\\\srv\\share"},
      {u"\\\\srv\\share", false, true, u"\\\\srv\\share"},
      {u"\\\\srv", false, true, u""},
      {u"\\\\.\\pipe\\x", false, false, u""},
      {u"\\\\", false, false, u""},
      {u"C:\\images\\a.img", false, false, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cloud, IsCloudPath(c.path));
    EXPECT_EQ(c.network, IsNetworkPath(c.path));
    // The root ends before the separator that follows the share name, so "\\srv\share\dir\f.img"
    // gives "\\srv\share" with no trailing backslash.
    EXPECT_EQ(std::u16string(c.root), GetShareRoot(c.path));
  }
  EXPECT_FALSE(IsCloudPath(nullptr));
  EXPECT_FALSE(IsNetworkPath(nullptr));
}

TEST(NetPathTest, PasswordNumberForm) {
  struct Case {
    const char16_t* encoded;
    const char16_t* plain;
  } cases[] = {
      {u"112/98/117/", u"pas"},  // 112-0, 98-1, 117-2
      {u"112/98/117", u"pa"},    // the last number has no closing slash
      {u"", u""},
      {u"65/", u"A"},
      {u"1000/1001/", u"\u03E8\u03E8"},
  };
  for (const Case& c : cases) {
    char16_t out[16];
    DecodeNetPassword(c.encoded, out, 16);
    EXPECT_EQ(std::u16string(c.plain), std::u16string(out));
  }
  char16_t tiny[2];
  DecodeNetPassword(u"65/66/67/", tiny, 2);
  EXPECT_EQ(std::u16string(u"A"), std::u16string(tiny));
}

// Network opens in a host process: the share is connected under the host's
// token for the open only.
class NetOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vqtest::ClearShares();
    vqtest::AddShare(u"\\\\nas\\images", dir.path(), u"imguser", u"Pw1");
    // The token must exist before SetCredentials, which writes its handle value into the
    // environment.
    token = vqtest::CreateLogonToken(u"imguser");
    SetCredentials();
  }
  void SetCredentials() {
    setenv("VQ_NETPATH_USER", "imguser", 1);
    setenv("VQ_NETPATH_PWS", "80/120/51/", 1);  // "Pw1"
    // The handle travels as decimal text, so the token has to stay open for as long as an open may
    // read the variable.
    setenv("VQ_NETPATH_TOKEN", std::to_string(reinterpret_cast<uintptr_t>(token)).c_str(), 1);
    // Cleared last, so the log holds only what the open under test does.
    vqtest::ClearThreadImpersonationLog();
  }
  void TearDown() override {
    unsetenv("VQ_NETPATH_USER");
    unsetenv("VQ_NETPATH_PWS");
    unsetenv("VQ_NETPATH_TOKEN");
    // The executable path and the variables belong to the whole process and would otherwise decide
    // how later tests open network paths.
    VqSetExecutablePathForTest(nullptr);
    CloseHandle(token);
    vqtest::ClearShares();
  }
  vq::ErrorCode OpenImage() {
    CCommonFile f(nullptr, nullptr);
    vq::ErrorCode rc = f.Open(u"\\\\nas\\images\\set\\vol0.img", 3);
    // The share is connected only while Open runs, so this write shows that the file handle keeps
    // working after the connection is gone.
    if (rc == 0) {
      DWORD n;
      rc = f.Write("img", 3, &n);
    }
    return rc;
  }

  vqtest::TestFolder dir;
  HANDLE token = nullptr;
};

TEST_F(NetOpenTest, HostProcessConnectsImpersonatesAndRevertsForTheOpen) {
  // The open creates the file but not the folder above it.
  std::filesystem::create_directory(dir.File("set"));
  VqSetExecutablePathForTest("/opt/product/VqService.exe");
  // Counted after SetUp has made its own token, so a difference at the end can only be a duplicate
  // left open.
  int tokensBefore = vqtest::OpenTokenCount();
  EXPECT_EQ(0u, OpenImage());
  // This counts connections ever made, the next line those still standing: one was made and none
  // is left.
  EXPECT_EQ(1, vqtest::ShareConnectionsMade());
  EXPECT_EQ(0, vqtest::ShareConnectionCount(u"\\\\nas\\images"));  // cancelled after the open
  EXPECT_EQ((std::vector<std::string>{"impersonate imguser", "revert"}), vqtest::ThreadImpersonationLog());
  EXPECT_EQ(u"", vqtest::CurrentThreadAccount());
  EXPECT_EQ(tokensBefore, vqtest::OpenTokenCount());  // every duplicate closed
  EXPECT_EQ(3u, vqt::ReadAll(dir.File("set/vol0.img")).size());
}

TEST_F(NetOpenTest, WithoutCredentialsTheOpenGoesDirect) {
  // Each row breaks one condition and leaves the rest in place. A null in unsetVar or password
  // means that the value from SetCredentials is kept.
  struct Case {
    const char* what;
    const char* exe;
    const char* unsetVar;
    const char* password;
  } cases[] = {
      {"not a host process", "/usr/bin/other.exe", nullptr, nullptr},
      {"host name case differs", "/opt/product/vqservice.exe", nullptr, nullptr},
      {"no token", "/opt/product/Dispatcher.exe", "VQ_NETPATH_TOKEN", nullptr},
      {"no user", "/opt/product/Dispatcher.exe", "VQ_NETPATH_USER", nullptr},
      {"wrong password", "/opt/product/Dispatcher.exe", nullptr, "80/120/52/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VqSetExecutablePathForTest(c.exe);
    if (c.unsetVar != nullptr) unsetenv(c.unsetVar);
    // "80/120/52/" decodes to "Pw2", as 52-2 is the code of "2", so connecting with it fails.
    if (c.password != nullptr) setenv("VQ_NETPATH_PWS", c.password, 1);
    EXPECT_EQ(0x105u, ErrorKind(OpenImage()));  // the protected share refuses the direct open
    EXPECT_EQ(0, vqtest::ShareConnectionCount(u"\\\\nas\\images"));
    EXPECT_EQ(u"", vqtest::CurrentThreadAccount());
    // Puts back whatever this row removed or changed, so the next row again differs in one point
    // only.
    SetCredentials();
  }
}

TEST_F(NetOpenTest, CredentialConflictCountsAsConnectedOnlyInTheService) {
  std::filesystem::create_directory(dir.File("set"));
  // Another account holds a connection to the share.
  auto someoneConnects = [&] {
    // The share is registered without an account for a moment so that "someone" can connect. The
    // last line of the lambda brings the real account back while that connection stands.
    vqtest::AddShare(u"\\\\nas\\images", dir.path(), u"", u"");
    // lpRemoteName is a pointer to non-const text, so the name needs a writable copy that lives
    // through the call.
    std::u16string remote = u"\\\\nas\\images";
    NETRESOURCEW r = {};
    r.lpRemoteName = &remote[0];
    ASSERT_EQ(NO_ERROR, WNetAddConnection2W(&r, u"x", u"someone", 0));
    vqtest::AddShare(u"\\\\nas\\images", dir.path(), u"imguser", u"Pw1");
  };
  someoneConnects();
  VqSetExecutablePathForTest("/opt/product/VqService.exe");
  EXPECT_EQ(0u, OpenImage());
  EXPECT_EQ(0, vqtest::ShareConnectionCount(u"\\\\nas\\images"));  // taken as its own and cancelled
  // The service cancelled the other account's connection along with its open, so it has to be made
  // again for the second half.
  someoneConnects();
  VqSetExecutablePathForTest("/opt/product/Dispatcher.exe");
  EXPECT_EQ(0u, OpenImage());  // not connected: the direct open rides on the other connection
  // Dispatcher did not count the conflict as a connection of its own, so it had nothing to cancel
  // and the other one remains.
  EXPECT_EQ(1, vqtest::ShareConnectionCount(u"\\\\nas\\images"));
  EXPECT_EQ(u"", vqtest::CurrentThreadAccount());
}

}  // namespace
