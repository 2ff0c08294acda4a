/*
 * Turns node names into single path components and keeps them distinct within a set of used names.
 */
#include "Tools/vqimage/NameSanitizer.h"

std::string SanitizeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) {
      out.push_back('_');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // Cut on a UTF-8 character boundary.
  const size_t kMax = 180;
  if (out.size() > kMax) {
    // If byte 180 is the second byte of a character, the cut moves to 179 and drops that character
    // whole.
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out.empty()) out = "_";
  if (out == "." || out == "..") out = std::string(out.size(), '_');
  return out;
}

std::string UniqueName(const std::string& base, const std::string& suffix, std::set<std::string>* used) {
  std::string name = base + suffix;
  // A second "a" with suffix ".txt" becomes "a~1.txt", a third "a~2.txt".
  for (unsigned n = 1; used->count(name) != 0; ++n) name = base + "~" + std::to_string(n) + suffix;
  used->insert(name);
  return name;
}
