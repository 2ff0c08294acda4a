// The volume files of a task's image set, found in an image folder by their
// volume headers (128 bytes at offset 0 of every volume file).
//
// A file belongs to the set when its header is valid (one of the four tags
// and a matching header checksum) and carries the task's id. A volume is
// finished when its last 128 bytes equal its header: it ends a backup and
// holds the tail of the chain as it stood after that backup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vq {
namespace imageset {

struct VolumeFile {
  std::u16string path;
  uint64_t size = 0;
  uint32_t volumeNumber = 0;
  uint32_t backupIndex = 0;
  uint32_t modeFlags = 0;
  uint32_t imageId = 0;
  uint32_t baseVolume = 0;
  uint64_t startAddress = 0;
  bool finished = false;
};

// True when the 128 bytes are a valid volume header.
bool IsValidVolumeHeader(const uint8_t header[128]);

// The folder that an image path names: the path itself when it ends with a
// separator or names a folder; the folder of the file when it names a file;
// else everything before the last separator (empty without one).
std::u16string ImageFolderOf(const std::u16string& imagePath);

// The volume files of the task in the folder, ordered by volume number. A
// missing folder holds none.
std::vector<VolumeFile> ListTaskVolumes(const std::u16string& folder, const uint8_t taskId[16]);

// The last finished volume of the list, or null.
const VolumeFile* LastFinishedVolume(const std::vector<VolumeFile>& volumes);

// UTF-16 and UTF-8 forms of a path.
std::string PathToUtf8(const std::u16string& path);
std::u16string PathFromUtf8(const std::string& path);

}  // namespace imageset
}  // namespace vq

namespace vq {
namespace imageset {

// The 588-byte image-file record that the Dravix module hands out for each
// volume file of a task (little-endian):
//   0   4    volume number
//   4   4    backup index
//   8   4    mode flags (0 full, 0x4000 incremental, 0x8000 differential)
//   12  4    image id
//   16  4    base volume
//   20  4    1 when the volume is finished
//   24  8    file size in bytes
//   32  8    start address of the volume
//   40  4    0
//   44  544  file path, 272 characters with terminator
struct ImageFileRecord {
  enum : size_t {
    kVolumeNumber = 0,
    kBackupIndex = 4,
    kModeFlags = 8,
    kImageId = 12,
    kBaseVolume = 16,
    kFinished = 20,
    kFileSize = 24,
    kStartAddress = 32,
    kPath = 44,
    kPathChars = 272,
    kSize = 588,
  };
};

// Fills one record; a path too long for the field is cut (kept terminated).
void WriteImageFileRecord(uint8_t record[ImageFileRecord::kSize], const VolumeFile& volume);

}  // namespace imageset
}  // namespace vq
