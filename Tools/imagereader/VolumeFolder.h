// VolumeFolder: the volume files of one image chain, found in a folder by
// their headers (the file names are the host's own choice).
//
// Files are read through the platform's file layer with their paths mapped
// as the image object maps them, so the scan and the image object always
// look at the same file. A volume's image id must be the one the chain's
// newest tail records for it (a chain continued as a full backup keeps the
// older volumes under their own image id). When several files claim one
// volume (leftovers of a killed try), the one whose header, length and
// running CRC-64 agree with the chain's tail is taken and the others are
// named in a warning.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "Platform/Win32/WinTypes.h"

// A file read through the platform's file layer, a piece at a time.
class VolumeReader {
 public:
  VolumeReader() = default;
  ~VolumeReader();
  VolumeReader(const VolumeReader&) = delete;
  VolumeReader& operator=(const VolumeReader&) = delete;

  bool Open(const std::string& path);
  uint64_t Size() const { return m_size; }
  // Exactly `length` bytes at `offset`; false when they cannot be read.
  bool ReadAt(uint64_t offset, void* buffer, size_t length);
  // The running CRC-64 of the first `length` bytes, read in pieces.
  bool Crc64(uint64_t length, uint64_t* crc);

 private:
  HANDLE m_file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
  uint64_t m_size = 0;
};

struct VolumeFile {
  std::string path;
  uint8_t header[128];
  uint32_t number = 0;
  uint64_t size = 0;
};

class VolumeFolder {
 public:
  // Reads every regular file of the folder of `lastVolume` that starts with
  // a valid volume header of the same task id, keeping those whose image id
  // the chain's tail records for their number. Returns false (with `error`
  // set) when `lastVolume` itself is no volume.
  bool Scan(const std::string& lastVolume, std::string* error);
  // Finds the chain of task `taskId` (16 bytes) in `folder`: its last volume
  // is the highest-numbered one that ends a backup (trailer equal to the
  // header). False when the folder holds none.
  bool ScanTask(const std::string& folder, const uint8_t taskId[16], std::string* error);

  const VolumeFile& Last() const { return m_last; }
  // The backup indexes the last volume's tail records, oldest first (empty
  // when the tail cannot be read).
  const std::vector<uint32_t>& BackupIndexes() const { return m_indexes; }
  // Path of a volume by number, empty when it is not in the folder.
  std::string PathOf(uint32_t number) const;
  const std::map<uint32_t, VolumeFile>& Volumes() const { return m_volumes; }
  // Image kind (0 to 3) of the chain's volume tag.
  uint32_t ImageKind() const { return m_kind; }
  // Files passed over because another file held their volume, and volumes
  // that no file of the folder holds as the chain records them.
  const std::vector<std::string>& Warnings() const { return m_warnings; }
  const std::vector<std::string>& Problems() const { return m_problems; }

 private:
  // The information blocks of the last volume's tail (256 bytes each), or
  // none when the tail cannot be read.
  std::vector<std::vector<uint8_t>> ReadLastTail();
  void Choose(uint32_t number, const std::vector<VolumeFile>& candidates, const std::vector<uint8_t>* info);

  VolumeFile m_last;
  uint32_t m_kind = 0;
  std::map<uint32_t, VolumeFile> m_volumes;
  std::vector<uint32_t> m_indexes;
  std::vector<std::string> m_warnings;
  std::vector<std::string> m_problems;
};
