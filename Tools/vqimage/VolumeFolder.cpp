#include "Tools/vqimage/VolumeFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "ExchangeBackup/ImageProc/Utility.h"

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  data->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) data->insert(data->end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

namespace {
bool ReadHeader(const std::string& path, VolumeFile* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t n = std::fread(out->header, 1, sizeof(out->header), f);
  std::fclose(f);
  if (n != sizeof(out->header)) return false;
  out->path = path;
  out->number = vq::LoadU32(out->header + 32);
  out->size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The kind is not known beforehand, so 0 to 3 are tried in turn and the first match is reported.
bool ValidHeader(const uint8_t* header, uint32_t* kind) {
  for (uint32_t k = 0; k < 4; ++k) {
    if (CheckVolumeHeader(header, k)) {
      if (kind) *kind = k;
      return true;
    }
  }
  return false;
}

// Splits at '/' alone: "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

bool VolumeFolder::Scan(const std::string& lastVolume, std::string* error) {
  m_volumes.clear();
  if (!ReadHeader(lastVolume, &m_last)) {
    *error = "cannot read " + lastVolume;
    return false;
  }
  if (!ValidHeader(m_last.header, &m_kind)) {
    *error = lastVolume + ": not a volume file (bad tag or header checksum)";
    return false;
  }
  m_volumes[m_last.number] = m_last;
  const std::string folder = FolderOf(lastVolume);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = folder + "/" + entry->d_name;
    VolumeFile vol;
    if (!ReadHeader(path, &vol) || !CheckVolumeHeader(vol.header, m_kind)) continue;
    // Same chain: task id (16 bytes at 16) and image id (at 92).
    if (std::memcmp(vol.header + 16, m_last.header + 16, 16) != 0 ||
        vq::LoadU32(vol.header + 92) != vq::LoadU32(m_last.header + 92))
      continue;
    if (vol.number == m_last.number && path != lastVolume) continue;
    m_volumes.emplace(vol.number, vol);
  }
  closedir(dir);
  return true;
}

bool VolumeFolder::ScanTask(const std::string& folder, const uint8_t taskId[16], std::string* error) {
  std::string best;
  uint32_t bestNumber = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = "cannot read the folder " + folder;
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = folder + "/" + entry->d_name;
    VolumeFile vol;
    if (!ReadHeader(path, &vol) || !ValidHeader(vol.header, nullptr)) continue;
    if (std::memcmp(vol.header + 16, taskId, 16) != 0) continue;
    if (!best.empty() && vol.number <= bestNumber) continue;
    // A volume that ends a backup carries its header again as the trailer.
    uint8_t trailer[128];
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) continue;
    const bool ok = vol.size >= 256 && std::fseek(f, static_cast<long>(vol.size - 128), SEEK_SET) == 0 &&
                    std::fread(trailer, 1, 128, f) == 128;
    std::fclose(f);
    if (!ok || std::memcmp(trailer, vol.header, 128) != 0) continue;
    best = path;
    bestNumber = vol.number;
  }
  closedir(dir);
  if (best.empty()) {
    *error = "no finished image of the task in " + folder;
    return false;
  }
  return Scan(best, error);
}

std::string VolumeFolder::PathOf(uint32_t number) const {
  auto it = m_volumes.find(number);
  return it == m_volumes.end() ? std::string() : it->second.path;
}
