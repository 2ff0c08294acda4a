#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Platform/Win32/PrivateProfile.h"
#include "Platform/Win32/WideText.h"

namespace {

class PrivateProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "profile_" + std::to_string(::getpid()) + ".ini";
    // The sample mixes CRLF and LF line ends and repeats a key and, in other letter case, a
    // section, so that the rules for duplicates can be tested.
    Write(
        "; comment line\r\n"
        "[Exchange]\r\n"
        "STEP_DES_VQ_BACKUP_BEGIN = Sicherung beginnt \xE2\x98\x85  \r\n"
        "quoted=\"  spaced  \"\r\n"
        "Empty=\r\n"
        "Number= -42x\r\n"
        "Dup=first\r\n"
        "Dup=second\r\n"
        "[ Other ]\n"
        "Key=other value\n"
        "[exchange]\n"
        "Late=not read\n");
    wpath_ = VqUtf8ToWide(path_);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void Write(const std::string& text) {
    // Binary mode keeps the line ends and the byte order mark exactly as given.
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }
  // The size is only what the function is told; the buffer always has 64 units, so callers must
  // not pass more. The optional result receives the returned length.
  std::u16string Read(const char16_t* section, const char16_t* key, const char16_t* def, DWORD size = 64,
                      DWORD* result = nullptr) {
    char16_t buf[64];
    DWORD n = GetPrivateProfileStringW(section, key, def, buf, size, wpath_.c_str());
    if (result) *result = n;
    return buf;
  }
  std::string path_;
  std::u16string wpath_;
};

}  // namespace

TEST_F(PrivateProfileTest, KeysSectionsAndDefaults) {
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"Exchange", u"STEP_DES_VQ_BACKUP_BEGIN", u"d", u"Sicherung beginnt \u2605"},  // trimmed
      {u"EXCHANGE", u"step_des_vq_backup_begin", u"d", u"Sicherung beginnt \u2605"},  // names ignore case
      {u"Exchange", u"quoted", u"d", u"  spaced  "},                                  // quotes removed
      {u"Exchange", u"Empty", u"d", u""},                                             // present but empty
      {u"Exchange", u"Dup", u"d", u"first"},                                          // first one wins
      {u"Exchange", u"Late", u"d", u"d"},                                             // second section not read
      {u"Other", u"Key", u"d", u"other value"},                                       // section name trimmed
      {u"Exchange", u"Missing", u"default  ", u"default"},                            // default, trailing spaces cut
      {u"Missing", u"Key", nullptr, u""},                                             // null default
      {u"Exchange", u"comment line", u"d", u"d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.section, c.key, c.def), std::u16string(c.expected)) << VqWideToUtf8(VqWideView(c.key));
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"Exchange", u"Number", 5, wpath_.c_str()), static_cast<UINT>(-42));
  EXPECT_EQ(GetPrivateProfileIntW(u"Exchange", u"Missing", 5, wpath_.c_str()), 5u);
}

TEST_F(PrivateProfileTest, TruncationAndMissingFile) {
  DWORD n = 0;
  // Size 6 leaves room for five characters and the terminator. The full value has 11, so size 12
  // below is the smallest that holds it.
  EXPECT_EQ(Read(u"Other", u"Key", u"d", 6, &n), u"other");
  EXPECT_EQ(n, 5u);  // size - 1, as the system reports a cut value
  EXPECT_EQ(Read(u"Other", u"Key", u"d", 12, &n), u"other value");
  EXPECT_EQ(n, 11u);

  char16_t buf[8];
  // A default is cut like a value from the file: eight letters into a buffer of 8 keep seven.
  EXPECT_EQ(GetPrivateProfileStringW(u"A", u"B", u"fallback", buf, 8, u"/nonexistent/x.ini"), 7u);
  EXPECT_EQ(std::u16string(buf), u"fallbac");

  char narrow[8];
  // The narrow variant counts bytes and cuts in the same way, here before the value's first
  // non-ASCII character.
  EXPECT_EQ(GetPrivateProfileStringA("Exchange", "STEP_DES_VQ_BACKUP_BEGIN", "", narrow, 8, path_.c_str()), 7u);
  EXPECT_STREQ(narrow, "Sicheru");
}

TEST_F(PrivateProfileTest, Utf16FileWithByteOrderMark) {
  std::u16string text = u"[S]\r\nK=\u2605 wide\r\n";
  std::string bytes = "\xFF\xFE";
  // Each unit is written low byte first, as the mark FF FE announces; the star U+2605 becomes 05
  // 26.
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  Write(bytes);
  EXPECT_EQ(Read(u"S", u"K", u"d"), u"\u2605 wide");
}
