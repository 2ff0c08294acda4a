// The advisory lock that keeps two backups out of one image folder: a lock
// file in the folder, locked exclusively for the time of the task and
// removed when the task ends. A second task into the folder finds it locked
// and is refused at once, before it resolves, cleans or writes anything
// there; the first goes on undisturbed.
//
// Only a local or network folder is locked; cloud storage, optical and
// other special media are left without a lock, as is a folder where the
// lock file cannot be made (a read-only destination, or a share that opens
// only once the image connects to it with the task's account).
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/WinTypes.h"

class CImageFolderLock {
 public:
  // kNoFolder: the path names neither a folder nor a file in an existing
  // folder, so no image can be written where it says.
  enum Result { kHeld, kBusy, kNotLocked, kNoFolder };

  CImageFolderLock() = default;
  ~CImageFolderLock() { Release(); }
  CImageFolderLock(const CImageFolderLock&) = delete;
  CImageFolderLock& operator=(const CImageFolderLock&) = delete;

  // Locks the folder that the image path names; *folder receives it.
  Result Acquire(const std::u16string& imagePath, uint32_t mediaType, std::u16string* folder);
  // Removes the lock file and releases the lock; nothing when none is held.
  void Release();

  // The folder an image path names: the path itself when it ends with a
  // separator or names a folder, else the part before its last separator
  // (empty without one); a separator is appended when missing.
  static std::u16string FolderOf(const std::u16string& imagePath);

  static constexpr const char16_t* kFileName = u".vqlock";

 private:
  HANDLE file_ = nullptr;
  std::u16string path_;
};
