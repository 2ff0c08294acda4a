#include "Platform/Siblings/ImageSet/ImageSetScan.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <filesystem>

#include "ExchangeBackup/ImageProc/HeaderChecksum.h"

namespace fs = std::filesystem;

namespace vq {
namespace imageset {

namespace {

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Load64(const uint8_t* p) { return static_cast<uint64_t>(Load32(p)) | (static_cast<uint64_t>(Load32(p + 4)) << 32); }

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Store64(uint8_t* p, uint64_t v) {
  Store32(p, static_cast<uint32_t>(v));
  Store32(p + 4, static_cast<uint32_t>(v >> 32));
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool ReadVolume(const fs::path& file, const uint8_t taskId[16], VolumeFile* out) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec || size < 2 * VolumeHeaderField::kSize) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  uint8_t header[VolumeHeaderField::kSize];
  uint8_t trailer[VolumeHeaderField::kSize];
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) return false;
  if (!IsValidVolumeHeader(header)) return false;
  if (std::memcmp(header + VolumeHeaderField::kTaskId, taskId, 16) != 0) return false;
  in.seekg(static_cast<std::streamoff>(size - sizeof(trailer)));
  if (!in.read(reinterpret_cast<char*>(trailer), sizeof(trailer))) return false;
  out->path = PathFromUtf8(file.string());
  out->size = size;
  out->volumeNumber = Load32(header + VolumeHeaderField::kVolumeNumber);
  out->backupIndex = Load32(header + VolumeHeaderField::kBackupIndex);
  out->modeFlags = Load32(header + VolumeHeaderField::kModeFlags);
  out->imageId = Load32(header + VolumeHeaderField::kImageId);
  out->baseVolume = Load32(header + VolumeHeaderField::kBaseVolume);
  out->startAddress = Load64(header + VolumeHeaderField::kStartAddress);
  out->finished = std::memcmp(header, trailer, sizeof(header)) == 0;
  return true;
}

}  // namespace

bool IsValidVolumeHeader(const uint8_t header[128]) {
  static const char kTags[4][4] = {{'E', 'I', 'M', 'G'}, {'M', 'I', 'M', 'G'}, {'P', 'I', 'M', 'G'},
                                   {'\x60', 'I', 'M', 'G'}};
  bool tagKnown = false;
  for (const auto& tag : kTags) tagKnown = tagKnown || std::memcmp(header, tag, 4) == 0;
  if (!tagKnown) return false;
  uint8_t copy[VolumeHeaderField::kSize];
  std::memcpy(copy, header, sizeof(copy));
  std::memset(copy + VolumeHeaderField::kChecksum, 0, 4);
  return CcittAccumulate(0, copy, sizeof(copy)) == Load32(header + VolumeHeaderField::kChecksum);
}

std::u16string ImageFolderOf(const std::u16string& imagePath) {
  if (imagePath.empty()) return imagePath;
  if (IsSeparator(imagePath.back())) return imagePath;
  std::error_code ec;
  if (fs::is_directory(PathToUtf8(imagePath), ec)) return imagePath + u"/";
  size_t cut = imagePath.find_last_of(u"/\\");
  if (cut == std::u16string::npos) return std::u16string();
  return imagePath.substr(0, cut + 1);
}

std::vector<VolumeFile> ListTaskVolumes(const std::u16string& folder, const uint8_t taskId[16]) {
  std::vector<VolumeFile> volumes;
  if (folder.empty()) return volumes;
  std::error_code ec;
  fs::directory_iterator it(PathToUtf8(folder), ec);
  if (ec) return volumes;
  for (const fs::directory_entry& entry : it) {
    std::error_code fileEc;
    if (!entry.is_regular_file(fileEc)) continue;
    VolumeFile volume;
    if (ReadVolume(entry.path(), taskId, &volume)) volumes.push_back(volume);
  }
  std::sort(volumes.begin(), volumes.end(), [](const VolumeFile& a, const VolumeFile& b) {
    return a.volumeNumber != b.volumeNumber ? a.volumeNumber < b.volumeNumber : a.path < b.path;
  });
  return volumes;
}

const VolumeFile* LastFinishedVolume(const std::vector<VolumeFile>& volumes) {
  for (auto it = volumes.rbegin(); it != volumes.rend(); ++it)
    if (it->finished) return &*it;
  return nullptr;
}

void WriteImageFileRecord(uint8_t record[ImageFileRecord::kSize], const VolumeFile& volume) {
  std::memset(record, 0, ImageFileRecord::kSize);
  Store32(record + ImageFileRecord::kVolumeNumber, volume.volumeNumber);
  Store32(record + ImageFileRecord::kBackupIndex, volume.backupIndex);
  Store32(record + ImageFileRecord::kModeFlags, volume.modeFlags);
  Store32(record + ImageFileRecord::kImageId, volume.imageId);
  Store32(record + ImageFileRecord::kBaseVolume, volume.baseVolume);
  Store32(record + ImageFileRecord::kFinished, volume.finished ? 1u : 0u);
  Store64(record + ImageFileRecord::kFileSize, volume.size);
  Store64(record + ImageFileRecord::kStartAddress, volume.startAddress);
  const size_t n = std::min(volume.path.size(), static_cast<size_t>(ImageFileRecord::kPathChars - 1));
  for (size_t i = 0; i < n; ++i) {
    record[ImageFileRecord::kPath + 2 * i] = static_cast<uint8_t>(volume.path[i]);
    record[ImageFileRecord::kPath + 2 * i + 1] = static_cast<uint8_t>(volume.path[i] >> 8);
  }
}

std::string PathToUtf8(const std::u16string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    uint32_t c = path[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string PathFromUtf8(const std::string& path) {
  std::u16string out;
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    uint32_t cp = c;
    size_t extra = 0;
    if (c >= 0xF0) { cp = c & 0x07; extra = 3; }
    else if (c >= 0xE0) { cp = c & 0x0F; extra = 2; }
    else if (c >= 0xC0) { cp = c & 0x1F; extra = 1; }
    if (i + extra >= path.size() + (extra == 0 ? 1 : 0) && extra != 0) break;
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace imageset
}  // namespace vq
