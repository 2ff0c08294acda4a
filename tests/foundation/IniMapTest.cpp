// The in-memory ini document: the parser's rules as a table, lookups,
// saving and loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "Utility/mod.IniFile/IniMap.h"

TEST(IniMap, ParserRules) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"key=value", "", "key", "value"},
      {"key   = value", "", "key", "value"},  // spaces before and after '='
      {"   key=value", "", "key", "value"},   // leading spaces
      {"my key = v", "", "my key", "v"},      // an inner space stays in the key
      {"my \t key=v", "", "my \t key", "v"},
      {"k==  =v", "", "k", "v"},                  // further '=' and spaces skipped
      {"=v", "", "", "v"},                        // empty key
      {"k=v  ", "", "k", "v  "},                  // the value runs to the line's end
      {"k=v\r\nx=y", "", "k", "v"},               // CR before LF dropped
      {"k=\xC3\xA4x", "", "k", "\xC3\xA4x"},      // bytes of 128 and above start a value
      {"k=end of text", "", "k", "end of text"},  // no line break at the end
      {"k=", "", "k", nullptr},                   // line ends right after '='
      {"k=\nk2=x", "", "k", nullptr},
      {"k   \n", "", "k", nullptr},                     // no '='
      {"[ Sec Name  ]\nk=v", "sec name", "k", "v"},     // section trimmed, names ignore case
      {"[]\nk=v", "", "k", "v"},                        // the empty section
      {"[A]\nk=1\n[B]\nk=2\n[a]\nk=3", "A", "k", "3"},  // later values replace earlier ones
      {"[A]\nk=1\n[B]\nk=2", "B", "K", "2"},
      {"[A] trailing\nk=v", "a", "k", "v"},     // text after ']' ignored
      {"; comment = x", "", "; comment", "x"},  // no comment syntax
  };
  for (const Case& c : cases) {
    CIniMap ini;
    ASSERT_TRUE(ini.Parse(c.text, std::strlen(c.text)));
    const char* got = ini.GetValue(c.section, c.key);
    if (!c.value) {
      EXPECT_EQ(got, nullptr) << c.text;
    } else {
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_STREQ(got, c.value) << c.text;
    }
  }
  CIniMap ini;
  EXPECT_FALSE(ini.Parse(nullptr, 3));
}

TEST(IniMap, ReadersDefaultsAndTruncation) {
  CIniMap ini;
  const char text[] = "[S]\nname=hello world\nnum=-42abc\n";
  ini.Parse(text, sizeof text - 1);
  std::string s;
  EXPECT_EQ(ini.GetString("S", "name", "d", &s), 11u);
  EXPECT_EQ(s, "hello world");
  EXPECT_EQ(ini.GetString("S", "missing", "dflt", &s), 4u);
  EXPECT_EQ(s, "dflt");
  char buf[6];
  EXPECT_EQ(ini.GetString("S", "name", "d", buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(ini.GetString("S", "name", "d", buf, 0), 0u);
  EXPECT_EQ(ini.GetLong("S", "num", 7), -42);
  EXPECT_EQ(ini.GetLong("S", "missing", 7), 7);
  EXPECT_EQ(ini.GetSection("S").size(), 2u);
  EXPECT_TRUE(ini.GetSection("none").empty());
  EXPECT_FALSE(ini.IsDirty()) << "parsing is no change";
}

TEST(IniMap, SaveAndLoadRoundTrip) {
  std::string path = ::testing::TempDir() + "inimap_" + std::to_string(getpid()) + ".ini";
  {
    CIniMap ini;
    EXPECT_FALSE(ini.Load(path + ".missing"));
    ini.SetValue("Main", "text", "a = b");
    ini.SetLong("Main", "long", -5);
    ini.SetFloat("Main", "float", 2.5);
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    ini.SetHex("Bin", "hex", bytes, 3);
    EXPECT_TRUE(ini.IsDirty());
    ASSERT_TRUE(ini.SaveAs(path));
    EXPECT_FALSE(ini.IsDirty());
    ini.SetValue("Main", "late", "saved by the destructor");
  }
  CIniMap back;
  ASSERT_TRUE(back.Load(path));
  EXPECT_STREQ(back.GetValue("main", "TEXT"), "a = b");
  EXPECT_STREQ(back.GetValue("Main", "long"), "-5");
  EXPECT_STREQ(back.GetValue("Main", "float"), "2.5");
  EXPECT_STREQ(back.GetValue("Bin", "hex"), "00AB7F");
  EXPECT_STREQ(back.GetValue("Main", "late"), "saved by the destructor");
  back.Clear();
  EXPECT_EQ(back.GetValue("Main", "text"), nullptr);
  std::remove(path.c_str());
}
