// Lists the lettered drives of the system, optionally through a filter.
#pragma once

#include <vector>

class CVolumeFinder {
 public:
  // Non-zero for a drive letter that is to be listed.
  typedef int (*DriveFilter)(char16_t letter);

  void SetFilter(DriveFilter filter) { filter_ = filter; }
  // Appends the letters 'A'..'Z' of the drives present; 0 when the system
  // reports no drive mask.
  int GetDrives(std::vector<char16_t>* letters) const;

 private:
  DriveFilter filter_ = nullptr;
};
