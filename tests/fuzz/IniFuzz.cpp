// The ini reader over any text, and every value read back as text and
// number.
#include <cstdint>
#include <string>

#include "Utility/mod.IniFile/IniMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CIniMap ini;
  ini.Parse(reinterpret_cast<const char*>(data), size);
  // Two names taken from the text itself reach sections and keys it made.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('\n');
  const std::string first = text.substr(0, cut == std::string::npos ? text.size() : cut);
  std::string value;
  char buffer[16];
  for (const std::string& section : {std::string(), first, std::string("Language")}) {
    for (const auto& entry : ini.GetSection(section)) {
      ini.GetString(section, entry.first, "default", &value);
      ini.GetString(section, entry.first, "default", buffer, sizeof(buffer));
      (void)ini.GetLong(section, entry.first, -1);
      (void)ini.GetValue(section, entry.first);
    }
  }
  return 0;
}
