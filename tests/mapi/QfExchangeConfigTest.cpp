// The configuration file beside the host: values, defaults and the cut at
// 259 characters; nothing of it reaches the diagnostic log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "ExchangeBackup/MailAccess/QfExchangeConfig.h"
#include "Platform/Mapi/MapiSystem.h"
#include "Platform/Win32/WideText.h"
#include "tests/mapi/MapiTestLab.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolder.h"

using vq::mail::ReadConfigInt;
using vq::mail::ReadConfigText;

TEST(QfExchangeConfigTest, LivesBesideTheExecutable) {
  std::u16string path = vq::mail::QfExchangeConfigPath();
  ASSERT_GE(path.size(), 14u);
  // The file name has 14 characters. The slash checked before it shows that this is the whole name
  // and not the tail of a longer one.
  EXPECT_EQ(path.substr(path.size() - 14), u"QfExchange.cfg");
  EXPECT_EQ(path[path.size() - 15], u'/');
}

TEST(QfExchangeConfigTest, ValuesDefaultsAndLongTexts) {
  vqtest::TestFolder folder;
  // 8 + 300 = 308 characters, of which the cut at 259 keeps the scheme and 251 letters. All are
  // ASCII, so bytes and UTF-16 units count the same.
  std::string longAddress = "https://" + std::string(300, 'a');
  folder.Write("QfExchange.cfg", "[EWS_SUPPORT]\nMajorVersion=14\n[ExchangeServer]\nWebAdress=" + longAddress +
                                     "\nUser=svc\nPassWord=Secr3t!\n[Debug]\nTrace=2\n");
  vq::mail::SetQfExchangeConfigPathForTest(VqUtf8ToWide(folder / "QfExchange.cfg"));
  EXPECT_EQ(ReadConfigInt(u"EWS_SUPPORT", u"MajorVersion", 15), 14);
  // The section is there but the key is not, so the caller's default comes back.
  EXPECT_EQ(ReadConfigInt(u"EWS_SUPPORT", u"MinVersion", 1), 1);
  EXPECT_EQ(ReadConfigInt(u"Debug", u"Trace", 0), 2);
  EXPECT_EQ(ReadConfigText(u"ExchangeServer", u"User"), u"svc");
  EXPECT_EQ(ReadConfigText(u"ExchangeServer", u"WebAdress"), VqUtf8ToWide(longAddress.substr(0, 259)));
  EXPECT_EQ(ReadConfigText(u"ExchangeServer", u"Domain"), u"");

  // With no file at all, numbers fall back to the default and texts to an empty string. PassWord
  // had a value in the first file, so the empty answer also shows that nothing is kept from it.
  vq::mail::SetQfExchangeConfigPathForTest(VqUtf8ToWide(folder / "missing.cfg"));
  EXPECT_EQ(ReadConfigInt(u"EWS_SUPPORT", u"MajorVersion", 15), 15);
  EXPECT_EQ(ReadConfigText(u"ExchangeServer", u"PassWord"), u"");
  vq::mail::SetQfExchangeConfigPathForTest(u"");
}

TEST(QfExchangeConfigTest, PasswordNeverReachesTheMailLog) {
  vqtest::TestFolder folder;
  folder.Write("QfExchange.cfg", "[ExchangeServer]\nWebAdress=https://ex/ews\nUser=svc\nPassWord=Secr3t!\n");
  vq::mail::SetQfExchangeConfigPathForTest(VqUtf8ToWide(folder / "QfExchange.cfg"));
  LogCapture log;
  vq::mapi::SetUserNameForTest("backupadmin");
  {
    vqtest::MapiTestLab lab;
    MapiExchange holder;
    ASSERT_TRUE(holder.Create());
    holder.SetExchangeVersion(u"Version 15.1 (Build 2507.6)", 15, 1);
    holder.InitializeJust1MailBox(u"Nobody", u"EX2010");
    holder.Release();
  }
  vq::mapi::SetUserNameForTest(nullptr);
  vq::mail::SetQfExchangeConfigPathForTest(u"");
  std::vector<std::string> lines = log.DiagLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("can't found mailbox nobody") != std::string::npos;
  }));
  for (const std::string& line : lines) EXPECT_EQ(line.find("Secr3t!"), std::string::npos) << line;
}
