// The task side of the Dravix stand-in: where the task's image set lies,
// which of its volume files exist, and the base of an incremental or
// differential backup.
//
// An image path names the image folder (see ImageFolderOf); the set's volume
// files are the files of that folder whose volume headers carry the task's
// id. The chain's last volume file is its last finished volume (trailer equal
// to header).
//
// Results are error codes of module 0x3A: kind 9 for a bad argument, kind
// 0x0E when the task has no image where one is needed, kind 0x0C when the
// image does not pass its check.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/WinTypes.h"

namespace vq {
namespace dravix {

constexpr uint32_t kModule = 0x3A;

// What SetupTask and the base calls recorded for the running task.
struct TaskSetup {
  bool set = false;
  std::u16string imagePath;  // the path SetupTask was given
  std::u16string folder;     // the image folder it names
  uint8_t taskId[16] = {};
  std::u16string taskName;
  uint8_t backupType = 0;
  uint8_t checkImage = 0;
  std::u16string basePath;  // empty for a full backup
  bool differentialBase = false;
  bool basePassword = false;  // a password was given with the base
  DWORD basePasswordBytes = 0;
  std::u16string password;  // the task's image password (command body), for the check
};

class CDravixTask {
 public:
  // Fills `out` (capacity characters) with the path of the task's last
  // volume file. Without any image of the task the path is empty and the
  // result 0; forMedia then answers kind 0x0E instead.
  DWORD ResolveImagePath(const char16_t* imagePath, const uint8_t taskId[16], char16_t* out, DWORD capacity,
                         bool forMedia);
  // Records the task and deletes the task's volume files after its last
  // finished volume (all of them without one): a killed backup's. Not on
  // media types 32 and 64, whose backups may span media.
  DWORD SetupTask(const char16_t* imagePath, const uint8_t* body, uint8_t checkImage, uint8_t backupType);
  DWORD SetBase(bool differential, const char16_t* basePath, const char16_t* password, DWORD passwordBytes);
  // With records null: the count of image files. Otherwise up to *count
  // records of 588 bytes, newest volume first, *count set to the number
  // filled.
  DWORD ListImageFiles(const char16_t* imagePath, const uint8_t taskId[16], uint8_t* records, DWORD* count);
  // Checks the set-up task's image: it ends with a finished volume, and
  // every block of its newest backup reads back (DravixImageCheck.h).
  DWORD CheckImage();

  const TaskSetup& Setup() const { return setup_; }

 private:
  TaskSetup setup_;
};

}  // namespace dravix
}  // namespace vq
