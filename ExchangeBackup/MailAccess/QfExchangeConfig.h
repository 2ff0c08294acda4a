// The configuration file "QfExchange.cfg" beside the host executable (ini
// format, read with the private-profile calls at each use, never written):
//
//   [EWS_SUPPORT]    MajorVersion, MinVersion  the first server version that
//                                              uses Exchange Web Services
//   [ExchangeServer] WebAdress, User, PassWord, Domain  the EWS account
//   [Debug]          Trace                     above 0: adapter tracing on
//   [DotNetRun]      Version                   a further runtime version
//
// Texts are read into 260 characters (at most 259 are used). The password
// is handed to the adapter and to nothing else: nothing here writes a value
// to a log.
#pragma once

#include <string>

namespace vq::mail {

// The file's path: the executable's folder and "QfExchange.cfg" (at most
// 260 characters), built once for the life of the process.
const std::u16string& QfExchangeConfigPath();
int ReadConfigInt(const char16_t* section, const char16_t* key, int defaultValue);
std::u16string ReadConfigText(const char16_t* section, const char16_t* key);

// Test interface: read from this file from now on (empty: the path beside
// the executable again).
void SetQfExchangeConfigPathForTest(const std::u16string& path);

}  // namespace vq::mail
