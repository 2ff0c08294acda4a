// Share connections over the share table and thread impersonation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/NetShare.h"
#include "Platform/Win32/ThreadToken.h"
#include "tests/imagewriter/TestSupport.h"

namespace {

// Both shares lead to the same temporary folder, so a file made through a share path can be read
// back through dir. The backup share asks for one account and password, while the public one has
// both empty. The table is cleared on both sides of a test because it lives outside the fixture
// object.
class NetShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vqtest::ClearShares();
    vqtest::AddShare(u"\\\\filer\\backup", dir.path(), u"backupuser", u"s3cret");
    vqtest::AddShare(u"\\\\filer\\public", dir.path(), u"", u"");
  }
  void TearDown() override { vqtest::ClearShares(); }

  // Returns the result code directly rather than through GetLastError. The root is copied because
  // lpRemoteName needs a writable string, and the API takes the password before the user, the
  // reverse of this helper.
  DWORD Connect(const char16_t* root, const char16_t* user, const char16_t* password) {
    std::u16string remote(root);
    NETRESOURCEW r = {};
    r.dwType = RESOURCETYPE_DISK;
    r.lpRemoteName = &remote[0];
    return WNetAddConnection2W(&r, password, user, CONNECT_UPDATE_PROFILE);
  }

  // OPEN_ALWAYS creates a missing file, so a failed open points to share access and not to an
  // absent file. The caller closes the handle.
  HANDLE OpenOnShare(const char16_t* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  vqtest::TestFolder dir;
};

TEST_F(NetShareTest, ConnectionResults) {
  EXPECT_EQ(ERROR_BAD_NET_NAME, Connect(u"\\\\filer\\none", u"backupuser", u"s3cret"));
  EXPECT_EQ(ERROR_LOGON_FAILURE, Connect(u"\\\\filer\\backup", u"backupuser", u"wrong"));
  EXPECT_EQ(ERROR_LOGON_FAILURE, Connect(u"\\\\filer\\backup", u"intruder", u"s3cret"));
  // Server, share and user match in any letter case.
  EXPECT_EQ(NO_ERROR, Connect(u"\\\\FILER\\Backup", u"BackupUser", u"s3cret"));
  EXPECT_EQ(NO_ERROR, Connect(u"\\\\filer\\public", u"a", u"b"));
  // The public share took the made-up pair a/b, but that connection now holds it, so a second pair
  // conflicts.
  EXPECT_EQ(ERROR_SESSION_CREDENTIAL_CONFLICT, Connect(u"\\\\filer\\public", u"c", u"d"));
  // One connection: the two failed logons above left none behind.
  EXPECT_EQ(1, vqtest::ShareConnectionCount(u"\\\\filer\\backup"));
  EXPECT_EQ(NO_ERROR, WNetCancelConnection2W(u"\\\\filer\\backup", CONNECT_UPDATE_PROFILE, FALSE));
  EXPECT_EQ(ERROR_NOT_CONNECTED, WNetCancelConnection2W(u"\\\\filer\\backup", CONNECT_UPDATE_PROFILE, FALSE));
  NETRESOURCEW r = {};
  std::u16string remote = u"\\\\filer\\backup";
  r.lpRemoteName = &remote[0];
  char16_t other[] = u"Other Provider";
  r.lpProvider = other;
  EXPECT_EQ(ERROR_BAD_PROVIDER, WNetAddConnection2W(&r, u"s3cret", u"backupuser", 0));
}

TEST_F(NetShareTest, ProtectedShareOpensOnlyWhileConnectedAndTheHandleOutlivesIt) {
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenOnShare(u"\\\\filer\\backup\\a.img"));
  // Must be read before another API call can replace the thread's last error.
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  HANDLE open = OpenOnShare(u"\\\\filer\\public\\p.img");
  ASSERT_NE(INVALID_HANDLE_VALUE, open);
  CloseHandle(open);

  ASSERT_EQ(NO_ERROR, Connect(u"\\\\filer\\backup", u"backupuser", u"s3cret"));
  HANDLE h = OpenOnShare(u"\\\\filer\\backup\\a.img");
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Cancelling without force succeeds although h is still open, and the write below still reaches
  // the folder.
  ASSERT_EQ(NO_ERROR, WNetCancelConnection2W(u"\\\\filer\\backup", 0, FALSE));
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "data", 4, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(4u, vqt::ReadAll(dir.File("a.img")).size());
}

TEST_F(NetShareTest, TableFileHoldsDigestsNotPasswords) {
  std::string table = dir.File("shares.txt");
  {
    // The inner scope closes the stream, so the whole table is on disk before it is used. A row is
    // root|folder|account|digest.
    std::ofstream out(table);
    out << "# server shares\n\\\\nas\\vault|" << dir.path() << "|ops|" << vqtest::SharePasswordDigest(u"pw") << "\n";
  }
  vqtest::ClearShares();
  setenv("VQ_SHARE_TABLE", table.c_str(), 1);
  // A logon failure, not ERROR_BAD_NET_NAME, shows that the row was found and its digest compared.
  EXPECT_EQ(ERROR_LOGON_FAILURE, Connect(u"\\\\nas\\vault", u"ops", u"nope"));
  EXPECT_EQ(NO_ERROR, Connect(u"\\\\nas\\vault", u"ops", u"pw"));
  unsetenv("VQ_SHARE_TABLE");
  std::vector<uint8_t> bytes = vqt::ReadAll(table);
  // The separator is part of the search because a bare "pw" could also occur in the folder path.
  EXPECT_EQ(std::string::npos, std::string(bytes.begin(), bytes.end()).find("|pw"));
}

TEST(ThreadTokenTest, ImpersonationIsPerThreadAndRecorded) {
  HANDLE logon = vqtest::CreateLogonToken(u"svc-backup");
  vqtest::ClearThreadImpersonationLog();
  HANDLE t = nullptr;
  EXPECT_FALSE(OpenThreadToken(VQ_CURRENT_THREAD, TOKEN_QUERY, TRUE, &t));
  EXPECT_EQ(ERROR_NO_TOKEN, GetLastError());
  HANDLE dup = nullptr;
  // Impersonation runs on a duplicate, which leaves the primary token for the refusal checked
  // further down.
  ASSERT_TRUE(DuplicateTokenEx(logon, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation, &dup));
  ASSERT_TRUE(ImpersonateLoggedOnUser(dup));
  EXPECT_EQ(u"svc-backup", vqtest::CurrentThreadAccount());
  // The "?" tells a thread that saw no account from one that never stored a result.
  std::u16string seenElsewhere = u"?";
  std::thread([&] { seenElsewhere = vqtest::CurrentThreadAccount(); }).join();
  EXPECT_EQ(u"", seenElsewhere);
  ASSERT_TRUE(OpenThreadToken(VQ_CURRENT_THREAD, TOKEN_QUERY, TRUE, &t));
  EXPECT_FALSE(SetThreadToken(nullptr, logon));  // a primary token cannot be set on a thread
  EXPECT_TRUE(RevertToSelf());
  EXPECT_EQ(u"", vqtest::CurrentThreadAccount());
  // The refused SetThreadToken adds no entry.
  EXPECT_EQ((std::vector<std::string>{"impersonate svc-backup", "revert"}), vqtest::ThreadImpersonationLog());
  // Reverting closes no handles, so all three are still owned here.
  for (HANDLE h : {logon, dup, t}) EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(0, vqtest::OpenTokenCount());
}

}  // namespace
