#include "ExchangeBackup/TempFileHelper.h"

#include <algorithm>

#include "Platform/Win32/LogicalDrives.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideText.h"

namespace {
const size_t kFolderChars = 260;
}

int CTempFileHelper::GetTempFolder(char16_t* buffer, size_t capacity) const {
  if (buffer == nullptr || capacity < kFolderChars) return 0;
  DWORD n = GetTempPathW(static_cast<DWORD>(kFolderChars), buffer);
  // GetTempPathW returns the required size when the buffer is too small, so a large value is also
  // a failure.
  if (n == 0 || n >= kFolderChars) return 0;
  return 1;
}

int CTempFileHelper::GetFallbackRoot(char16_t* buffer, size_t capacity) const {
  if (buffer == nullptr || capacity < kFolderChars) return 0;
  std::vector<char16_t> letters;
  if (finder_.GetDrives(&letters) == 0 || letters.empty()) return 0;
  std::vector<std::pair<ULONGLONG, char16_t>> bySpace;
  for (char16_t letter : letters) {
    ULONGLONG freeBytes = 0;
    if (!VqGetDriveFreeSpace(letter, &freeBytes)) freeBytes = 0;
    bySpace.emplace_back(freeBytes, letter);
  }
  // The most free space first; equal space keeps the drive order.
  std::stable_sort(bySpace.begin(), bySpace.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  buffer[0] = bySpace.front().second;
  buffer[1] = u':';
  buffer[2] = u'\\';
  buffer[3] = 0;
  return 1;
}

int CTempFileHelper::BuildTempFilePath(char16_t* buffer, size_t capacity, int mode) const {
  if (buffer == nullptr || capacity == 0) return 0;
  char16_t folder[kFolderChars];
  int ok = mode == 0 ? GetTempFolder(folder, kFolderChars) : GetFallbackRoot(folder, kFolderChars);
  if (ok == 0) return 0;
  if (VqWcsLen(folder) + VqWcsLen(kFileName) + 1 > capacity) return 0;
  VqWcsCopy(buffer, capacity, folder);
  VqWcsAppend(buffer, capacity, kFileName);
  return 1;
}
