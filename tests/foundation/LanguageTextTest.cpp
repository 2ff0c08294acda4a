// The language file: where it is found, defaults, truncation, and texts
// used as formats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideText.h"
#include "Utility/mod.IniFile/IniFile.h"
#include "tests/support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// The path of the language file, once found, is kept for the whole process, so every test has to
// clear both that path and the executable path set for it.
class LanguageTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + "lang_" + std::to_string(getpid());
    // Clears what an aborted run with the same process id may have left behind.
    fs::remove_all(root_);
    ResetLanguageFilePathForTest();
  }
  void TearDown() override {
    VqSetExecutablePathForTest(nullptr);
    ResetLanguageFilePathForTest();
    fs::remove_all(root_);
  }
  void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The host executable's path; its folder exists, as a real one does.
  void UseExecutable(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    VqSetExecutablePathForTest(path.c_str());
  }
  // Takes the key before the default, the reverse of GetLangString. The size must not exceed 64,
  // the length of the local buffer; n receives the returned length, which does not count the
  // terminator.
  std::u16string Lang(const char16_t* key, const char16_t* def, DWORD size = 64, DWORD* n = nullptr) {
    char16_t buf[64];
    DWORD got = GetLangString(def, key, buf, size);
    if (n) *n = got;
    return buf;
  }
  std::string root_;
};

}  // namespace

TEST_F(LanguageTextTest, FoundBesideTheExecutableWithDefaults) {
  WriteFile(root_ + "/a/res/language.ini", "[Exchange]\nSTEP_DES_VQ_BACKUP_BEGIN=Sicherung beginnt...\n");
  UseExecutable(root_ + "/a/bin/host");
  EXPECT_EQ(Lang(u"STEP_DES_VQ_BACKUP_BEGIN", u"Starting to back up Exchange Server..."), u"Sicherung beginnt...");
  EXPECT_EQ(GetLanguageFilePath(), root_ + "/a/bin/../res/language.ini");
  EXPECT_EQ(Lang(u"STEP_DES_VQ_BACKUP_END", u"Exchange Server backup completed."),
            u"Exchange Server backup completed.");
  DWORD n = 0;
  EXPECT_EQ(Lang(u"STEP_DES_VQ_BACKUP_BEGIN", u"d", 6, &n), u"Siche");
  EXPECT_EQ(n, 5u);
  // The path is kept for the process.
  UseExecutable(root_ + "/elsewhere/bin/host");
  EXPECT_EQ(Lang(u"STEP_DES_VQ_BACKUP_BEGIN", u"d"), u"Sicherung beginnt...");
}

TEST_F(LanguageTextTest, OneLevelHigherWhenMissingAndNoFileAtAll) {
  // The file lies one folder above the usual place: bin/../res is tried first, then bin/../../res.
  WriteFile(root_ + "/res/language.ini", "[Common]\nLOG_DES_VQ_BACKUP_ENCRYPT=verschl\xC3\xBCsselt\n");
  UseExecutable(root_ + "/a/bin/host");
  char16_t buf[32];
  // The length counts UTF-16 units, not bytes of the file: the word has 13 characters but takes 14
  // bytes in UTF-8.
  EXPECT_EQ(GetIniString(u"Common", u"LOG_DES_VQ_BACKUP_ENCRYPT", u"d", buf, 32, nullptr), 13u);
  EXPECT_EQ(std::u16string(buf), u"verschl\u00FCsselt");
  EXPECT_EQ(GetLanguageFilePath(), root_ + "/a/bin/../../res/language.ini");

  // Without this the path found above would still be used and the default would not be reached.
  ResetLanguageFilePathForTest();
  UseExecutable(root_ + "/none/x/bin/host");  // no file either way
  EXPECT_EQ(Lang(u"STEP_DES_VQ_CONNECT_EXCH", u"Connecting to Exchange Server..."),
            u"Connecting to Exchange Server...");
}

TEST_F(LanguageTextTest, UnreadableExecutablePathLogsAndGivesTheDefault) {
  LogCapture log;
  VqSetExecutablePathForTest("");
  char16_t buf[16];
  // Filled with a marker so that the comparison below also proves the terminator was written.
  for (auto& c : buf) c = u'#';
  EXPECT_EQ(GetLangString(u"default", u"KEY", buf, 16), 7u);
  EXPECT_EQ(std::u16string(buf), u"default");
  EXPECT_EQ(GetLanguageFilePath(), "");
  std::vector<std::string> lines = log.DiagLines();
  // Only the failed lookup logs; asking for the path afterwards adds no second line.
  ASSERT_EQ(lines.size(), 1u);
  // Only the start and the last 16 characters are compared, which leaves the middle of the line
  // open.
  EXPECT_EQ(lines[0].rfind("1\t85\tBoot:Utility\\mod.IniFile\\IniFile ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 16), " failed:00000002");
  // The next lookup tries again.
  WriteFile(root_ + "/a/res/language.ini", "[Exchange]\nKEY=found\n");
  // A failure is not kept as a success is, so this works without a reset of the stored path.
  UseExecutable(root_ + "/a/bin/host");
  EXPECT_EQ(Lang(u"KEY", u"default"), u"found");
}

TEST_F(LanguageTextTest, TextsUsedAsFormatsMustTakeTheSameArguments) {
  // A text from the file is later used as a format with the arguments of the built-in one, so a
  // different placeholder would read a wrong or absent argument. The first text matches its
  // default; the second has three %s instead of two, and the third %d instead of %s.
  WriteFile(root_ + "/a/res/language.ini",
            "[Common]\nSTEP_DES_VQ_BACKUP_TASK_NAME=Aufgabe: %s\n"
            "STEP_DES_VQ_BACKUP_FTP_FAIL=Kopie von %s nach %s %s fehlgeschlagen\n"
            "LOG_DES_VQ_BACKUP_START_TYPE=Typ %d\n");
  UseExecutable(root_ + "/a/bin/host");
  char16_t buf[64];
  GetIniFormat(u"Common", u"STEP_DES_VQ_BACKUP_TASK_NAME", u"Task name: %s", buf, 64);
  EXPECT_EQ(std::u16string(buf), u"Aufgabe: %s");
  GetIniFormat(u"Common", u"STEP_DES_VQ_BACKUP_FTP_FAIL", u"Failed to copy the image files from %s to %s.", buf, 64);
  // On a mismatch the built-in text is returned whole, in its own language.
  EXPECT_EQ(std::u16string(buf), u"Failed to copy the image files from %s to %s.");
  GetIniFormat(u"Common", u"LOG_DES_VQ_BACKUP_START_TYPE", u"Backup task type: %s", buf, 64);
  EXPECT_EQ(std::u16string(buf), u"Backup task type: %s");
}

TEST_F(LanguageTextTest, TheProductsOwnLanguageFile) {
  // The test program lies in the binary folder, whose ../res holds the files.
  char16_t buf[64];
  // The "?" default occurs in neither expected text, so a match proves that the file was found and
  // read.
  GetIniString(u"Common", u"STEP_DES_VQ_BACKUP_END_TIME", u"?", buf, 64, nullptr);
  // The space at the end of a value is kept, as the value runs to the end of its line.
  EXPECT_EQ(std::u16string(buf), u"Backup end time: ");
  GetIniString(u"EmailFormat", u"VQ_INFO_DS_MAIL_KEY_STATUS", u"?", buf, 64, nullptr);
  EXPECT_EQ(std::u16string(buf), u"Bakup Status:");
  // A text of several lines is left to its built-in default.
  GetLangString(u"built-in", u"STEP_DES_VQ_BACKUP_FAIL", buf, 64);
  EXPECT_EQ(std::u16string(buf), u"built-in");
}
