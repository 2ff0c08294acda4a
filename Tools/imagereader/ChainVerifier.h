// ChainVerifier: the checks of an image chain that work on the volume files
// themselves, below the image object: every header and TASK block, each
// backup's tail (trailer, descriptors, information blocks with their own
// CRC-64), and each volume's running CRC-64 and byte count.
#pragma once

#include <string>
#include <vector>

#include "Tools/imagereader/VolumeFolder.h"

class ChainVerifier {
 public:
  explicit ChainVerifier(const VolumeFolder& folder) : m_folder(folder) {}

  // Runs every check; each failure adds one line to `problems`. A volume
  // the folder lacks is not one of them: it is listed in Missing().
  void Run(std::vector<std::string>* problems);
  // The backup indexes of the chain, oldest first.
  const std::vector<uint32_t>& BackupIndexes() const { return m_indexes; }
  // Volumes of the chain that the folder lacks, with the backup that wrote
  // each, by volume number.
  struct MissingVolume {
    uint32_t volume = 0;
    uint32_t backupIndex = 0;
  };
  const std::vector<MissingVolume>& Missing() const { return m_missing; }

 private:
  struct Tail {
    uint32_t volume = 0;                      // number of the volume that holds it
    std::vector<std::vector<uint8_t>> infos;  // 256 bytes each, volumes 0..N
  };

  bool ReadTail(const VolumeFile& vol, Tail* tail, std::vector<std::string>* problems);
  void CheckVolume(const VolumeFile& vol, const std::vector<uint8_t>& info, bool endsBackup,
                   std::vector<std::string>* problems);

  const VolumeFolder& m_folder;
  std::vector<uint32_t> m_indexes;
  std::vector<MissingVolume> m_missing;
};
