// Files and folders that hold mail, logs or the lab's state are made for
// their owner only, whatever the process's umask lets through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Platform/Lab/LabState.h"
#include "Platform/Siblings/Tessam/DiagnosticLogFile.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/PrivateFile.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/TestFolder.h"

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777u : 01000u;
}

class FileModeTest : public ::testing::Test {
 protected:
  void SetUp() override { kept_ = ::umask(022); }
  void TearDown() override { ::umask(kept_); }
  vqtest::TestFolder folder_{"filemode"};
  mode_t kept_ = 0;
};

TEST_F(FileModeTest, ImageFilesAndFoldersAreTheOwnersOnly) {
  for (DWORD disposition :
       {static_cast<DWORD>(CREATE_NEW), static_cast<DWORD>(CREATE_ALWAYS), static_cast<DWORD>(OPEN_ALWAYS)}) {
    const std::string path = folder_ / ("image" + std::to_string(disposition) + ".vqi");
    HANDLE file = CreateFileW(VqUtf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << disposition;
    CloseHandle(file);
    EXPECT_EQ(0600u, ModeOf(path)) << disposition;
  }
  const std::string sub = folder_ / "set";
  ASSERT_TRUE(CreateDirectoryW(VqUtf8ToWide(sub).c_str(), nullptr));
  EXPECT_EQ(0700u, ModeOf(sub));
}

TEST_F(FileModeTest, LogAndLabStateFilesAreTheOwnersOnly) {
  const std::string log = folder_ / "diag.log";
  ::setenv("VQ_DIAG_LOG", log.c_str(), 1);
  CDiagnosticLogFile::Instance().WriteLine(1, 100, u"a line");
  ::unsetenv("VQ_DIAG_LOG");
  CDiagnosticLogFile::Instance().WriteLine(1, 100, u"closes the file above");
  EXPECT_EQ(0600u, ModeOf(log));

  const std::string appended = folder_ / "user.log";
  std::FILE* file = VqOpenPrivateFile(appended, "ab");
  ASSERT_NE(nullptr, file);
  std::fclose(file);
  EXPECT_EQ(0600u, ModeOf(appended));

  vq::lab::LabState state(folder_ / "state");
  ASSERT_TRUE(state.Update("mounts", [](nlohmann::json& document) { document["DB01"] = true; }).ok());
  EXPECT_EQ(0600u, ModeOf(folder_ / "state/mounts.json"));
  EXPECT_EQ(0600u, ModeOf(folder_ / "state/.lock"));
}

}  // namespace
