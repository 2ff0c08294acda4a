#include "ExchangeBackup/ImageFolderLock.h"

#include "Platform/Win32/FileApi.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The separator the path uses: '/' for a path written with slashes only.
char16_t SeparatorOf(const std::u16string& path) {
  return path.find(u'/') != std::u16string::npos && path.find(u'\\') == std::u16string::npos ? u'/' : u'\\';
}

}  // namespace

std::u16string CImageFolderLock::FolderOf(const std::u16string& imagePath) {
  if (imagePath.empty()) return imagePath;
  if (IsSeparator(imagePath.back())) return imagePath;
  if (IsFolder(imagePath)) return imagePath + SeparatorOf(imagePath);
  const size_t cut = imagePath.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : imagePath.substr(0, cut + 1);
}

CImageFolderLock::Result CImageFolderLock::Acquire(const std::u16string& imagePath, uint32_t mediaType,
                                                   std::u16string* folder) {
  Release();
  folder->clear();
  if (mediaType == 32 || mediaType == 64 || imagePath.rfind(u"Cloud\\", 0) == 0) return kNotLocked;
  if (imagePath.empty()) return kNotLocked;
  *folder = FolderOf(imagePath);
  if (folder->empty() || !IsFolder(*folder)) {
    // A share may open only once the image has connected to it with the
    // task's account: its folder is not judged from here.
    const bool share = imagePath.size() >= 2 && IsSeparator(imagePath[0]) && IsSeparator(imagePath[1]);
    return share ? kNotLocked : kNoFolder;
  }
  const std::u16string path = *folder + kFileName;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return kNotLocked;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, nullptr)) {
    const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(file);
    return busy ? kBusy : kNotLocked;
  }
  file_ = file;
  path_ = path;
  return kHeld;
}

void CImageFolderLock::Release() {
  if (file_ == nullptr) return;
  // Removed while still locked, so that no other task locks the file that
  // is about to go.
  DeleteFileW(path_.c_str());
  UnlockFileEx(file_, 0, 1, 0, nullptr);
  CloseHandle(file_);
  file_ = nullptr;
  path_.clear();
}
