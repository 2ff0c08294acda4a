/*
 * Answers drive queries from a table that starts empty and is replaced as a whole by the test
 * interface, with one mutex guarding it.
 */
#include "Platform/Win32/LogicalDrives.h"

#include <mutex>

#include "Platform/Win32/LastError.h"

namespace {

std::mutex g_mutex;
std::map<char16_t, ULONGLONG> g_drives;

}  // namespace

DWORD GetLogicalDrives() {
  std::lock_guard<std::mutex> lock(g_mutex);
  DWORD mask = 0;
  // Drives A and C give binary 101, or 5; keys outside 'A' to 'Z' add no bit.
  for (const auto& d : g_drives)
    if (d.first >= u'A' && d.first <= u'Z') mask |= 1u << (d.first - u'A');
  if (mask == 0) SetLastError(ERROR_NOT_SUPPORTED);
  return mask;
}

BOOL VqGetDriveFreeSpace(char16_t letter, ULONGLONG* freeToCaller) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The letter must match the key exactly; 'c' does not find 'C'.
  auto it = g_drives.find(letter);
  if (it == g_drives.end()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (freeToCaller != nullptr) *freeToCaller = it->second;
  return TRUE;
}

void VqSetLogicalDrivesForTest(const std::map<char16_t, ULONGLONG>* drives) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_drives = drives != nullptr ? *drives : std::map<char16_t, ULONGLONG>();
}
