// The configuration file QfExchange.cfg beside the host executable, which
// only the mail layer reads: sections "EWS_SUPPORT", "ExchangeServer",
// "DotNetRun" and "Debug". Values are read at each use and never written;
// a text value is read into 260 characters, so at most 259 are used.
#pragma once

#include <string>

class QfExchangeConfig {
 public:
  // The folder of the host executable followed by "QfExchange.cfg", built
  // once for the life of the process.
  static std::string Path();
  static std::u16string ReadText(const char16_t* section, const char16_t* key);
  static int ReadInt(const char16_t* section, const char16_t* key, int fallback);

  // Test interface: read this file from now on (empty: the real path again).
  static void SetPathForTest(const std::string& path);
};
