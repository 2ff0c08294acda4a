// The Win32 file calls over POSIX: open dispositions, positions beyond 4 GB,
// errors in Win32 numbers, unbuffered alignment and the injected faults.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/FileFaults.h"
#include "Platform/Win32/PathMap.h"
#include "tests/imagewriter/TestSupport.h"

namespace {

class FileApiTest : public ::testing::Test {
 protected:
  void TearDown() override { vqtest::ClearFileFaults(); }

  HANDLE Open(const std::string& name, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(dir.Wide(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags,
                       nullptr);
  }

  vqtest::TestFolder dir;
};

TEST_F(FileApiTest, DispositionsAndTheirErrors) {
  const DWORD rw = GENERIC_READ | GENERIC_WRITE;
  // The last error counts on success as well: OPEN_ALWAYS and CREATE_ALWAYS return a valid handle
  // together with ERROR_ALREADY_EXISTS when the file was there before.
  struct Case {
    const char* what;
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD lastError;
    size_t sizeAfter;
  } cases[] = {
      {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0},
      {"open existing, there", true, OPEN_EXISTING, true, ERROR_SUCCESS, 5},
      {"open always, missing", false, OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
      {"open always keeps content", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 5},
      {"create new, there", true, CREATE_NEW, false, ERROR_FILE_EXISTS, 5},
      {"create always truncates", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
      {"truncate existing", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's index, taken from its address in the array, gives every case a file of its own.
    // This works only while c is a reference.
    std::string name = std::string("f-") + std::to_string(&c - cases);
    // Five bytes tell kept content (size 5) from truncated content (size 0).
    if (c.exists) vqt::WriteAll(dir.File(name), {1, 2, 3, 4, 5});
    HANDLE h = Open(name, rw, c.disposition);
    // Read straight after the open, before another call can replace it.
    DWORD err = GetLastError();
    EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE);
    EXPECT_EQ(c.lastError, err);
    if (h != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER size;
      ASSERT_TRUE(GetFileSizeEx(h, &size));
      EXPECT_EQ(static_cast<LONGLONG>(c.sizeAfter), size.QuadPart);
      EXPECT_TRUE(CloseHandle(h));
    }
  }
  // OPEN_ALWAYS creates a missing file but not a missing folder, and the error says path, not
  // file.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("no-such-dir/x", rw, OPEN_ALWAYS));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("", rw, OPEN_ALWAYS));  // the folder itself
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(FileApiTest, ReadWriteSeekBeyondFourGigabytesAndSetEnd) {
  HANDLE h = Open("big", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  LARGE_INTEGER to, at;
  // 5 GB does not fit in 32 bits, so a position cut to a DWORD anywhere on the way would show up
  // here.
  to.QuadPart = 5LL << 30;
  ASSERT_TRUE(SetFilePointerEx(h, to, &at, FILE_BEGIN));
  EXPECT_EQ(to.QuadPart, at.QuadPart);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "xyz", 3, &n, nullptr));
  EXPECT_EQ(3u, n);
  DWORD high = 0;
  // The size 0x140000003 comes back in two halves: 0x40000003 as the result and 1 in high.
  EXPECT_EQ(0x40000003u, GetFileSize(h, &high));  // 5 GB + 3
  EXPECT_EQ(1u, high);
  // Two bytes before the end, so that "yz" is all that is left to read.
  to.QuadPart = -2;
  ASSERT_TRUE(SetFilePointerEx(h, to, &at, FILE_END));
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(2u, n);  // the end cuts the read short
  EXPECT_EQ(std::string("yz"), std::string(buf, 2));
  // At the end of the file a read succeeds with a count of 0. Callers have to look at the count,
  // not at the result, to notice the end.
  ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(0u, n);
  // A target before the start of the file is refused.
  to.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, to, &at, FILE_BEGIN));
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, GetLastError());
  // SetEndOfFile cuts at the current position, so the seek to 1 decides the new size.
  to.QuadPart = 1;
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(1, size.QuadPart);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.Wide("big").c_str()));
  EXPECT_TRUE(DeleteFileW(dir.Wide("big").c_str()));
  EXPECT_FALSE(DeleteFileW(dir.Wide("big").c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.Wide("big").c_str()));
}

TEST_F(FileApiTest, AccessRightsAreEnforced) {
  vqt::WriteAll(dir.File("ro"), {1});
  HANDLE h = Open("ro", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Starts at 7 so that the 0 checked below proves a failed write resets the count.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(h, "a", 1, &n, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ(0u, n);
  // Changing the length needs write access just as writing does.
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
}

TEST_F(FileApiTest, UnbufferedHandlesTakeWholeSectorsOnly) {
  HANDLE h = Open("raw", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  std::vector<uint8_t> sector = vqt::Pattern(VQ_SECTOR_SIZE * 2, 1);
  DWORD n = 0;
  // 100 bytes are no whole number of sectors, so the call is refused before anything is written.
  EXPECT_FALSE(WriteFile(h, sector.data(), 100, &n, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(WriteFile(h, sector.data(), VQ_SECTOR_SIZE * 2, &n, nullptr));
  LARGE_INTEGER to;
  // Positions have to be on a sector boundary as well, and 10 is not.
  to.QuadPart = 10;
  EXPECT_FALSE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  // A full disk takes whole sectors only.
  vqtest::InjectDiskFullAfter(VQ_SECTOR_SIZE + 100);
  // The limit counts from its injection, so the two sectors already written do not use it up. One
  // sector and 100 bytes would fit; the 100 are rounded away and one sector is reported.
  EXPECT_FALSE(WriteFile(h, sector.data(), VQ_SECTOR_SIZE * 2, &n, nullptr));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ(VQ_SECTOR_SIZE, n);
  CloseHandle(h);
}

TEST_F(FileApiTest, InjectedFaultsHitOnlyMatchingFiles) {
  HANDLE a = Open("target.vol", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE b = Open("other", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, a);
  ASSERT_NE(INVALID_HANDLE_VALUE, b);
  std::vector<uint8_t> data = vqt::Pattern(1000, 2);
  // The fault applies to files whose name contains "target", so the 1000 bytes for the other file
  // go through although they exceed the limit.
  vqtest::InjectDiskFullAfter(600, "target");
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(b, data.data(), 1000, &n, nullptr));
  EXPECT_FALSE(WriteFile(a, data.data(), 1000, &n, nullptr));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ(600u, n);  // what fitted is in the file
  // The 600 bytes are used up, so this write places nothing and reports 0.
  EXPECT_FALSE(WriteFile(a, data.data() + 600, 400, &n, nullptr));
  EXPECT_EQ(0u, n);
  vqtest::ClearFileFaults();
  // No seek is needed: the short write moved the position to 600, and the failed one after it left
  // it there.
  EXPECT_TRUE(WriteFile(a, data.data() + 600, 400, &n, nullptr));

  vqtest::InjectReadFailure(1, ERROR_NETNAME_DELETED, "target");
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  SetFilePointerEx(a, zero, nullptr, FILE_BEGIN);
  std::vector<uint8_t> back(1000);
  EXPECT_FALSE(ReadFile(a, back.data(), 1000, &n, nullptr));
  EXPECT_EQ(ERROR_NETNAME_DELETED, GetLastError());
  // The failed read used up the fault and did not move the position, so the repeat gets all 1000
  // bytes from the start.
  EXPECT_TRUE(ReadFile(a, back.data(), 1000, &n, nullptr));
  EXPECT_EQ(data, back);

  // A failed close does not use up the handle. It has to be closed again, and the content is still
  // complete afterwards.
  vqtest::InjectCloseFailure(1, ERROR_WRITE_FAULT, "target");
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(a));  // the handle stayed open
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_EQ(data, vqt::ReadAll(dir.File("target.vol")));
}

TEST(PathMapTest, WindowsPathsBecomeLocalPaths) {
  // Maps drive Q to a local folder, for either case of the letter. Z has no such variable here, so
  // its paths start at the local root.
  setenv("VQ_DRIVE_Q", "/srv/q", 1);
  // The "\\?\" prefix is dropped before mapping, and relative or already local paths only get
  // their slashes turned. Device paths, unknown servers, a server without a share and the empty
  // path have no local form, and each gives an error.
  struct Case {
    const char16_t* in;
    DWORD err;
    const char* local;
  } cases[] = {
      {u"Q:\\images\\a.img", ERROR_SUCCESS, "/srv/q/images/a.img"},
      {u"q:/images/b", ERROR_SUCCESS, "/srv/q/images/b"},
      {u"\\\\?\\Q:\\x", ERROR_SUCCESS, "/srv/q/x"},
      {u"Z:\\top", ERROR_SUCCESS, "/top"},
      {u"rel\\dir\\f", ERROR_SUCCESS, "rel/dir/f"},
      {u"/already/local", ERROR_SUCCESS, "/already/local"},
      {u"\\\\.\\PhysicalDrive0", ERROR_PATH_NOT_FOUND, ""},
      {u"\\\\nosuchserver\\share\\f", ERROR_BAD_NET_NAME, ""},
      {u"\\\\server", ERROR_BAD_NETPATH, ""},
      {u"", ERROR_PATH_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    VqMappedPath mapped;
    EXPECT_EQ(c.err, VqMapWindowsPath(c.in, &mapped)) << c.local;
    // The local path is compared only after a success; in the failing rows the empty string is
    // just a filler.
    if (c.err == ERROR_SUCCESS) {
      EXPECT_EQ(c.local, mapped.local);
    }
  }
  unsetenv("VQ_DRIVE_Q");
}

}  // namespace
