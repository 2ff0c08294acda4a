// The reader buffers and the path of the temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "ExchangeBackup/FileBasicReader.h"
#include "ExchangeBackup/ReaderBuffer.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TempFileHelper.h"
#include "Platform/Win32/LogicalDrives.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFolder.h"

namespace {

// TMPDIR for a test's scope.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& value) { env_.Set("TMPDIR", value); }

 private:
  vqtest::ScopedEnv env_;
};

// Replaces the list of logical drives for one scope; the null in the destructor ends the
// replacement.
class ScopedDrives {
 public:
  explicit ScopedDrives(const std::map<char16_t, ULONGLONG>& drives) { VqSetLogicalDrivesForTest(&drives); }
  ~ScopedDrives() { VqSetLogicalDrivesForTest(nullptr); }
};

}  // namespace

TEST(ReaderBuffer, BuffersAndTemporaryPathInTheTemporaryFolder) {
  ScopedTmpDir tmp("/var/tmp/vq");
  CReaderBuffer buffers;
  // The sizes read 0 before Init and again after Release, and the path is then null, so a caller
  // can ask at any time.
  EXPECT_EQ(0u, buffers.GetRecordBufferSize());
  ASSERT_EQ(1, buffers.Init());
  EXPECT_TRUE(buffers.IsReady());
  EXPECT_EQ(0x800000u, buffers.GetRecordBufferSize());
  EXPECT_EQ(32768u, buffers.GetTempPathCapacity());
  EXPECT_EQ(u"/var/tmp/vq/~QUENFIELD~MAPI.mapi", std::u16string(buffers.GetTempPath()));
  buffers.Release();
  EXPECT_FALSE(buffers.IsReady());
  EXPECT_EQ(0u, buffers.GetRecordBufferSize());
  EXPECT_EQ(nullptr, buffers.GetTempPath());
}

TEST(ReaderBuffer, LongTemporaryFolderFallsBackToTheRootWithMostFreeSpace) {
  // A folder name of 301 characters is too long to be used, which forces the search for a drive
  // root.
  ScopedTmpDir tmp("/" + std::string(300, 'd'));
  {
    // No drives: no path, so the buffers are not ready.
    CReaderBuffer buffers;
    EXPECT_EQ(0, buffers.Init());
    EXPECT_FALSE(buffers.IsReady());
  }
  // The numbers are the free bytes of each drive, so D with 5000 must win although C comes first.
  ScopedDrives drives({{u'C', 10}, {u'D', 5000}, {u'E', 20}});
  CReaderBuffer buffers;
  ASSERT_EQ(1, buffers.Init());
  EXPECT_EQ(u"D:\\~QUENFIELD~MAPI.mapi", std::u16string(buffers.GetTempPath()));
}

TEST(ReaderBuffer, PathMustFitWithItsTerminator) {
  ScopedTmpDir tmp("/t");
  CTempFileHelper helper;
  const std::u16string expected = u"/t/~QUENFIELD~MAPI.mapi";
  char16_t buffer[64];
  // The path has 23 characters. A capacity of 23 leaves no room for the terminator and is refused,
  // while 24 is just enough.
  EXPECT_EQ(0, helper.BuildTempFilePath(buffer, expected.size(), 0));
  ASSERT_EQ(1, helper.BuildTempFilePath(buffer, expected.size() + 1, 0));
  EXPECT_EQ(expected, std::u16string(buffer));
  EXPECT_EQ(0, helper.BuildTempFilePath(nullptr, 64, 0));
  EXPECT_EQ(0, helper.BuildTempFilePath(buffer, 0, 0));
  char16_t root[300];
  // The array holds 300 characters, but the capacity handed over is 259, and the call must return
  // 0.
  EXPECT_EQ(0, helper.GetFallbackRoot(root, 259));
}

TEST(ReaderBuffer, ReaderBorrowsTheRecordBufferAndRemovesTheTemporaryFile) {
  vqtest::TestFolder scratch("vq_readerbuf");
  const std::string& folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  ScopedTmpDir tmp(folder);
  // The reader takes its buffer from this singleton, so it is initialised before the reader and
  // released after the reader's last use.
  CReaderBuffer& buffers = CSingletonT<CReaderBuffer>::Instance();
  ASSERT_EQ(1, buffers.Init());
  // This is the name the buffers build for the temporary folder. The stream lives in its own
  // block, so the text is written and the file closed before the reader opens it.
  const std::string file = folder + "/~QUENFIELD~MAPI.mapi";
  { std::ofstream(file) << "swap"; }

  CFileBasicReader reader;
  ASSERT_EQ(1, reader.Init());
  EXPECT_EQ(0x800000u, reader.GetBufferSize());
  ASSERT_EQ(1, reader.OpenPlain(VqUtf8ToWide(file).c_str()));
  uint64_t size = 0;
  EXPECT_EQ(1, reader.GetSize(&size));
  EXPECT_EQ(4u, size);
  uint32_t count = 0;
  const uint8_t* data = reader.Read(&count);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(4u, count);
  EXPECT_EQ('s', data[0]);
  reader.CloseHandle();

  // CloseHandle only ended the reading; it is Close that must remove the temporary file.
  reader.Close();
  struct stat st;
  EXPECT_NE(0, stat(file.c_str(), &st));
  reader.Close();  // a missing file is no error
  buffers.Release();
}
