#include "Tools/imagereader/VolumeFolder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ExchangeBackup/ImageProc/Utility.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/WideText.h"

namespace fs = std::filesystem;

namespace {
const size_t kHeader = VolumeHeader::kSize;
const size_t kInfo = VolumeInfoBlock::kSize;
const size_t kTail = 2 * 20;  // the two section descriptors
const size_t kPiece = 1 << 20;

bool ReadHeader(const std::string& path, VolumeFile* out) {
  VolumeReader file;
  if (!file.Open(path) || !file.ReadAt(0, out->header, kHeader)) return false;
  out->path = path;
  out->number = vq::LoadU32(out->header + VolumeHeader::kOffVolumeNumber);
  out->size = file.Size();
  return true;
}

bool ValidHeader(const uint8_t* header, uint32_t* kind) {
  for (uint32_t k = 0; k < 4; ++k) {
    if (CheckVolumeHeader(header, k)) {
      if (kind) *kind = k;
      return true;
    }
  }
  return false;
}

bool EndsBackup(const VolumeFile& vol) {
  VolumeReader file;
  uint8_t trailer[kHeader];
  return vol.size >= 2 * kHeader && file.Open(vol.path) && file.ReadAt(vol.size - kHeader, trailer, kHeader) &&
         std::memcmp(trailer, vol.header, kHeader) == 0;
}

// True when the volume file is the one the information block describes: its
// start address, its length and the running CRC-64 of what was written.
bool AgreesWith(const VolumeFile& vol, const std::vector<uint8_t>& info) {
  const uint64_t written = vq::LoadU64(info.data() + VolumeInfoBlock::kOffAllBytes);
  if (vq::LoadU64(vol.header + VolumeHeader::kOffStartAddress) !=
      vq::LoadU64(info.data() + VolumeInfoBlock::kOffStartAddress))
    return false;
  if (vol.size != written && !(vol.size == written + kInfo + kHeader && EndsBackup(vol))) return false;
  VolumeReader file;
  uint64_t crc = 0;
  return file.Open(vol.path) && file.Crc64(written, &crc) &&
         crc == vq::LoadU64(info.data() + VolumeInfoBlock::kOffRunningCrc);
}

// The regular files of a folder, by their names as listed.
std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fileEc;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !it->is_regular_file(fileEc)) continue;
    files.push_back(folder + "/" + name);
  }
  return files;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

VolumeReader::~VolumeReader() {
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

bool VolumeReader::Open(const std::string& path) {
  m_file = CreateFileW(VqUtf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size;
  if (m_file == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_file, &size)) return false;
  m_size = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool VolumeReader::ReadAt(uint64_t offset, void* buffer, size_t length) {
  if (m_file == INVALID_HANDLE_VALUE || offset > m_size || m_size - offset < length) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    DWORD got = 0;
    const DWORD want = length > kPiece ? static_cast<DWORD>(kPiece) : static_cast<DWORD>(length);
    if (!ReadFile(m_file, out, want, &got, nullptr) || got == 0) return false;
    out += got;
    length -= got;
  }
  return true;
}

bool VolumeReader::Crc64(uint64_t length, uint64_t* crc) {
  std::vector<uint8_t> piece(kPiece);
  uint64_t state = ~0ull;
  for (uint64_t at = 0; at < length;) {
    const size_t n = length - at > kPiece ? kPiece : static_cast<size_t>(length - at);
    if (!ReadAt(at, piece.data(), n)) return false;
    CalcCrc64Continue(piece.data(), static_cast<uint32_t>(n), 0, &state);
    at += n;
  }
  *crc = state;
  return true;
}

std::vector<std::vector<uint8_t>> VolumeFolder::ReadLastTail() {
  std::vector<std::vector<uint8_t>> infos;
  const uint64_t n = static_cast<uint64_t>(m_last.number) + 1;
  VolumeReader file;
  if (!file.Open(m_last.path) || file.Size() < kHeader + kTail + n * kInfo + kHeader) return infos;
  std::vector<uint8_t> tail(static_cast<size_t>(n * kInfo));
  if (!file.ReadAt(file.Size() - kHeader - n * kInfo, tail.data(), tail.size())) return infos;
  for (uint64_t i = 0; i < n; ++i) infos.emplace_back(tail.begin() + i * kInfo, tail.begin() + (i + 1) * kInfo);
  return infos;
}

void VolumeFolder::Choose(uint32_t number, const std::vector<VolumeFile>& candidates,
                          const std::vector<uint8_t>* info) {
  if (candidates.size() == 1 || info == nullptr) {
    m_volumes.emplace(number, candidates.front());
    return;
  }
  const VolumeFile* chosen = nullptr;
  for (const VolumeFile& c : candidates) {
    if (chosen == nullptr && AgreesWith(c, *info)) chosen = &c;
  }
  std::string names;
  for (const VolumeFile& c : candidates) names += (names.empty() ? "" : ", ") + c.path;
  if (chosen == nullptr) {
    m_problems.push_back("volume " + std::to_string(number) + ": none of " + names + " agrees with the chain");
    return;
  }
  m_volumes.emplace(number, *chosen);
  for (const VolumeFile& c : candidates) {
    if (&c != chosen)
      m_warnings.push_back("volume " + std::to_string(number) + ": " + c.path + " is left over and not used; " +
                           chosen->path + " holds the volume");
  }
}

bool VolumeFolder::Scan(const std::string& lastVolume, std::string* error) {
  m_volumes.clear();
  m_indexes.clear();
  m_warnings.clear();
  m_problems.clear();
  // The image layer takes a backslash for a folder separator: it would read
  // another file than the one named.
  if (lastVolume.find('\\') != std::string::npos) {
    *error = lastVolume +
             ": a volume whose path holds a backslash cannot be read (the image layer takes '\\' as a "
             "folder separator); rename the file or its folder";
    return false;
  }
  if (!ReadHeader(lastVolume, &m_last)) {
    *error = "cannot read " + lastVolume;
    return false;
  }
  if (!ValidHeader(m_last.header, &m_kind)) {
    *error = lastVolume + ": not a volume file (bad tag or header checksum)";
    return false;
  }
  // A volume that ends no backup, beside a later one of its set that does,
  // is not the set's last volume (one without such a later volume is cut
  // short, which the tail's checks report).
  if (!EndsBackup(m_last)) {
    VolumeFile later;
    for (const std::string& path : ListFiles(FolderOf(lastVolume))) {
      VolumeFile vol;
      if (!ReadHeader(path, &vol) || !CheckVolumeHeader(vol.header, m_kind) ||
          vol.number <= std::max(m_last.number, later.number) ||
          std::memcmp(vol.header + VolumeHeader::kOffTaskId, m_last.header + VolumeHeader::kOffTaskId, 16) != 0 ||
          !EndsBackup(vol))
        continue;
      later = vol;
    }
    if (!later.path.empty()) {
      *error = lastVolume + " is volume " + std::to_string(m_last.number) +
               " of its set, not the last one: give the set's last volume, " + later.path + " (volume " +
               std::to_string(later.number) + ")";
      return false;
    }
  }
  // The image id of every volume as the chain's newest tail records it;
  // without a readable tail, the last volume's own.
  const std::vector<std::vector<uint8_t>> infos = ReadLastTail();
  for (const std::vector<uint8_t>& info : infos) {
    const uint32_t index = vq::LoadU32(info.data() + VolumeInfoBlock::kOffBackupIndex);
    if (m_indexes.empty() || m_indexes.back() != index) m_indexes.push_back(index);
  }
  const uint32_t lastImageId = vq::LoadU32(m_last.header + VolumeHeader::kOffImageId);
  auto imageIdOf = [&](uint32_t number) {
    return number < infos.size() ? vq::LoadU32(infos[number].data() + VolumeInfoBlock::kOffImageId) : lastImageId;
  };
  std::map<uint32_t, std::vector<VolumeFile>> candidates;
  candidates[m_last.number].push_back(m_last);
  for (const std::string& path : ListFiles(FolderOf(lastVolume))) {
    VolumeFile vol;
    if (!ReadHeader(path, &vol) || !CheckVolumeHeader(vol.header, m_kind)) continue;
    if (vol.number == m_last.number) continue;  // the named last volume holds its number
    if (std::memcmp(vol.header + VolumeHeader::kOffTaskId, m_last.header + VolumeHeader::kOffTaskId, 16) != 0 ||
        vq::LoadU32(vol.header + VolumeHeader::kOffImageId) != imageIdOf(vol.number))
      continue;
    candidates[vol.number].push_back(vol);
  }
  for (const auto& entry : candidates)
    Choose(entry.first, entry.second, entry.first < infos.size() ? &infos[entry.first] : nullptr);
  return true;
}

bool VolumeFolder::ScanTask(const std::string& folder, const uint8_t taskId[16], std::string* error) {
  std::string best;
  uint32_t bestNumber = 0;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = "cannot read the folder " + folder;
    return false;
  }
  for (const std::string& path : ListFiles(folder)) {
    VolumeFile vol;
    if (!ReadHeader(path, &vol) || !ValidHeader(vol.header, nullptr)) continue;
    if (std::memcmp(vol.header + VolumeHeader::kOffTaskId, taskId, 16) != 0) continue;
    if (!best.empty() && vol.number <= bestNumber) continue;
    // A volume that ends a backup carries its header again as the trailer.
    if (vol.size < 2 * kHeader || !EndsBackup(vol)) continue;
    best = path;
    bestNumber = vol.number;
  }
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
