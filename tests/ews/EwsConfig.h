// A QfExchange.cfg of one test, read by the mail layer for the object's
// life.
#pragma once

#include <fstream>
#include <string>

#include "ExchangeBackup/MailAccess/QfExchangeConfig.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/TestFolder.h"

class EwsConfig {
 public:
  explicit EwsConfig(const std::string& text) : folder_("vqcfg") {
    const std::string path = folder_.path() + "/QfExchange.cfg";
    std::ofstream(path) << text;
    vq::mail::SetQfExchangeConfigPathForTest(VqUtf8ToWide(path));
  }
  ~EwsConfig() { vq::mail::SetQfExchangeConfigPathForTest(u""); }
  EwsConfig(const EwsConfig&) = delete;
  EwsConfig& operator=(const EwsConfig&) = delete;

 private:
  vqtest::TestFolder folder_;
};

// The lab account at the lab's EWS address, and more lines.
inline std::string LabAccount(const std::string& more = "") {
  return "[ExchangeServer]\nWebAdress=https://ex2016.lab.local/EWS/Exchange.asmx\nDomain=LAB\nUser=ewsbackup\n"
         "PassWord=Lab-Ews-Pass1\n" +
         more;
}
