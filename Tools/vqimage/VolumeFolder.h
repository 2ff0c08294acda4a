// VolumeFolder: the volume files of one image chain, found in a folder by
// their headers (the file names are the host's own choice).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"

struct VolumeFile {
  std::string path;
  uint8_t header[128];
  uint32_t number = 0;
  uint64_t size = 0;
};

class VolumeFolder {
 public:
  // Reads every regular file of `folder` that starts with a valid volume
  // header of the same task id and image id as `lastVolume`'s header.
  // Returns false (with `error` set) when `lastVolume` itself is no volume.
  bool Scan(const std::string& lastVolume, std::string* error);
  // Finds the chain of task `taskId` (16 bytes) in `folder`: its last volume
  // is the highest-numbered one that ends a backup (trailer equal to the
  // header). False when the folder holds none.
  bool ScanTask(const std::string& folder, const uint8_t taskId[16], std::string* error);

  const VolumeFile& Last() const { return m_last; }
  // Path of a volume by number, empty when it is not in the folder.
  std::string PathOf(uint32_t number) const;
  const std::map<uint32_t, VolumeFile>& Volumes() const { return m_volumes; }
  // Image kind (0 to 3) of the chain's volume tag.
  uint32_t ImageKind() const { return m_kind; }

 private:
  VolumeFile m_last;
  uint32_t m_kind = 0;
  std::map<uint32_t, VolumeFile> m_volumes;
};

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data);
