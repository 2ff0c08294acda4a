/*
 * Turns the system's drive bit mask into letters: a mask of 12 has bits 2 and 3 set and yields C
 * and D, unless the filter drops them.
 */
#include "ExchangeBackup/VolumeFinder.h"

#include "Platform/Win32/LogicalDrives.h"

int CVolumeFinder::GetDrives(std::vector<char16_t>* letters) const {
  if (letters == nullptr) return 0;
  DWORD mask = GetLogicalDrives();
  if (mask == 0) return 0;
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    char16_t letter = static_cast<char16_t>(u'A' + i);
    if (filter_ == nullptr || filter_(letter) != 0) letters->push_back(letter);
  }
  return 1;
}
