// The error-message lookup: the file's place, the key rules as a table, the
// report line and the description for the e-mail report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ExchangeBackup/ErrorDescriptionMaker.h"
#include "ExchangeBackup/ErrorText.h"
#include "Platform/Win32/SystemPaths.h"
#include "tests/support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

class ErrorTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + "errtext_" + std::to_string(getpid());
    fs::create_directories(root_ + "/p/res");
    fs::create_directories(root_ + "/p/bin");
    fs::create_directories(root_ + "/nofile/bin");
    std::ofstream(root_ + "/p/res/VQEMLib.ini", std::ios::binary) << "[LANGUAGE]\nCURRENT=TEST\n"
                                                                     "[CODE]\n"
                                                                     "5=%BP_ERR_GENERAL%this part is ignored\n"
                                                                     "9=%BP_ERR_INTERNAL%\n"
                                                                     "1a=%BP_ERR_CANCEL%\n"
                                                                     "f0010005=%BP_ERR_WHOLE%\n"
                                                                     "ff00=%BP_ERR_FF%\n"
                                                                     "6=%NOCUT\n"
                                                                     "b=%BP_ERR_LONG%\n"
                                                                     "c=%BP_ERR_FMT%\n"
                                                                     "[TEST]\n"
                                                                     "%BP_ERR_GENERAL%=General failure\n"
                                                                     "%BP_ERR_INTERNAL%=Internal error.\n"
                                                                     "%BP_ERR_CANCEL%=Abgebrochen \xE2\x98\x85\n"
                                                                     "%BP_ERR_WHOLE%=Whole code\n"
                                                                     "%BP_ERR_FF%=FF family\n"
                                                                     "%NOCUT=Not cut\n"
                                                                     "%BP_ERR_UNKNOWN%=Unknown error\n"
                                                                     "%BP_ERR_FMT%=50%s done %d\n"
                                                                     "%BP_ERR_LONG%="
                                                                  << std::string(600, 'L')
                                                                  << "\n"
                                                                     "[OTHER]\nx=y\n";
    VqSetExecutablePathForTest((root_ + "/p/bin/host").c_str());
  }
  void TearDown() override {
    VqSetExecutablePathForTest(nullptr);
    fs::remove_all(root_);
  }
  std::string root_;
};

}  // namespace

TEST_F(ErrorTextTest, FilePath) {
  EXPECT_EQ(GetErrorTextFilePath(), root_ + "/p/bin/../res/VQEMLib.ini");
  // Nothing exists at this path: the function only builds the name and does not look for the file.
  VqSetExecutablePathForTest("/opt/prod/x64/host");
  EXPECT_EQ(GetErrorTextFilePath(), "/opt/prod/../res/VQEMLib.ini");  // cut before the x64 folder
}

TEST_F(ErrorTextTest, KeyRules) {
  struct Case {
    vq::ErrorCode code;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {vq::MakeError(120, vq::kModuleFrame, 5), "5", "General failure"},  // kind 5, any line and module
      {vq::MakeError(7, vq::kModuleImage, 5), "5", "General failure"},
      {0xF0010005u, "f0010005", "Whole code"},     // upper bits 0xF001: the whole code
      {0xF0000005u, "f0000005", "Unknown error"},  // 0xF000: the whole code, no entry
      {0xFF000123u, "ff00", "FF family"},
      {0xFF01ABCDu, "ff00", "FF family"},
      {vq::MakeError(3, vq::kModuleFrame, 0x1A), "1a", "Abgebrochen \xE2\x98\x85"},  // lower-case hex
      {vq::MakeError(3, vq::kModuleFrame, 6), "6", "Not cut"},                       // '%' only first
      {vq::MakeError(3, vq::kModuleFrame, 0x245), "245", "Unknown error"},           // no entry
      {0x00086009u, "9", "Internal error.\tErrorCode:0x86009"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorTextKey(c.code), c.key) << std::hex << c.code;
    std::string text;
    ASSERT_TRUE(GetErrorTextA(c.code, &text));
    EXPECT_EQ(text, c.text) << std::hex << c.code;
  }
  std::u16string wide;
  ASSERT_TRUE(GetErrorTextW(vq::MakeError(3, vq::kModuleFrame, 0x1A), &wide));
  EXPECT_EQ(wide, u"Abgebrochen \u2605");
  EXPECT_FALSE(GetErrorTextA(5, nullptr));
}

TEST_F(ErrorTextTest, LanguageWithoutTextsAndMissingFile) {
  // Overwrites the fixture's file with one that has neither a language setting nor any texts.
  std::ofstream(root_ + "/p/res/VQEMLib.ini", std::ios::binary) << "[CODE]\n5=%BP_ERR_GENERAL%\n";
  // Starts non-empty to show that the lookup really clears the string.
  std::string text = "x";
  ASSERT_TRUE(GetErrorTextA(5, &text));  // language "DEFAULT", which has no texts
  EXPECT_EQ(text, "");
  fs::remove(root_ + "/p/res/VQEMLib.ini");
  // A missing file is a failure, whereas a missing text above was a success with an empty string.
  // The removal is noticed at once, so an earlier successful lookup must not hide it.
  EXPECT_FALSE(GetErrorTextA(5, &text));
  char out[8];
  EXPECT_FALSE(ReportErrorTextA(5, sizeof out, out));
}

TEST_F(ErrorTextTest, ReportLinesAndTruncation) {
  LogCapture log;
  char out[512];
  ASSERT_TRUE(ReportErrorTextA(0xB, sizeof out, out));
  EXPECT_EQ(std::string(out), std::string(511, 'L'));  // cut to size - 1, terminated inside
  ASSERT_TRUE(ReportErrorTextA(0xC, sizeof out, out));
  EXPECT_STREQ(out, "50%s done %d");
  ASSERT_TRUE(ReportErrorTextA(0, sizeof out, out));  // code 0: kind 0 has no entry
  EXPECT_STREQ(out, "Unknown error");
  EXPECT_FALSE(ReportErrorTextA(5, sizeof out, nullptr));
  std::vector<std::string> lines = log.DiagLines();
  // Three successful reports give three lines; the call with a null buffer logs nothing.
  ASSERT_EQ(lines.size(), 3u);
  // The buffer's size cuts only the caller's copy; the log gets all 600 characters and a closing
  // full stop.
  EXPECT_EQ(lines[0], "1\t66\t" + std::string(600, 'L') + ".");
  EXPECT_EQ(lines[1], "1\t66\t50%s done %d.");  // the text is never the format
  EXPECT_EQ(lines[2], "1\t66\tUnknown error");  // "%s\n" for code 0
}

TEST_F(ErrorTextTest, DescriptionForTheReport) {
  CErrorDescriptionMaker maker;
  char16_t buf[64];
  EXPECT_EQ(vq::ErrorKind(maker.Describe(nullptr, 64, 5)), 9u);
  EXPECT_EQ(vq::ErrorKind(maker.Describe(buf, 0, 5)), 9u);
  EXPECT_EQ(maker.Describe(buf, 64, vq::MakeError(3, vq::kModuleFrame, 0x1A)), 0u);
  EXPECT_EQ(std::u16string(buf), u"Abgebrochen \u2605");
  EXPECT_EQ(maker.Describe(buf, 8, 5), 0u);
  EXPECT_EQ(std::u16string(buf), u"General");  // at most size characters with terminator
  VqSetExecutablePathForTest("host");          // no folder above the executable
  buf[0] = u'#';
  EXPECT_EQ(maker.Describe(buf, 64, 5), 0u);
  EXPECT_EQ(buf[0], 0);
  VqSetExecutablePathForTest((root_ + "/nofile/bin/host").c_str());
  EXPECT_EQ(maker.Describe(buf, 64, 5), 0u);
  EXPECT_EQ(std::u16string(buf), u"");
}

TEST_F(ErrorTextTest, TheProductsOwnMessageFile) {
  // Back to the real executable path, so this test needs the product's res folder beside the
  // folder of the test program.
  VqSetExecutablePathForTest(nullptr);  // the test program in the binary folder
  std::string text;
  ASSERT_TRUE(GetErrorTextA(vq::MakeError(10, vq::kModuleFrame, vq::kErrCancelled), &text));
  EXPECT_EQ(text, "The task was cancelled");
  ASSERT_TRUE(GetErrorTextA(vq::MakeError(10, vq::kModuleFrame, 0x7FF), &text));
  EXPECT_EQ(text, "Unknown error");
}
