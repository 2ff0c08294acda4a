#include "Platform/Siblings/ImageSet/ImageSetScan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/Siblings/IDravix.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/WideText.h"

namespace fs = std::filesystem;

namespace vq {
namespace imageset {

namespace {

// The fields that the plug-in reads of the record.
static_assert(size_t{ImageFileRecord::kSize} == size_t{kDravixImageFileRecordSize}, "image-file record size");
static_assert(size_t{ImageFileRecord::kFileSize} == size_t{kDravixImageFileSizeOffset}, "image-file size offset");
static_assert(size_t{ImageFileRecord::kPath} == size_t{kDravixImageFilePathOffset}, "image-file path offset");

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The local form of a Windows path (drive letter, backslashes, share), as
// the file layer maps it; empty when it cannot be mapped.
std::string LocalPath(const std::u16string& path) {
  VqMappedPath mapped;
  if (VqMapWindowsPath(path.c_str(), &mapped) != ERROR_SUCCESS) return std::string();
  return mapped.local;
}

bool ReadVolume(const std::u16string& handedOut, const uint8_t taskId[16], VolumeFile* out) {
  // The file is read by the path handed out, mapped as the image object maps
  // it (a backslash in a name is a separator there too): what is listed is
  // what the image object opens.
  VqMappedPath mapped;
  if (VqMapWindowsPath(handedOut.c_str(), &mapped) != ERROR_SUCCESS) return false;
  const fs::path file(mapped.local);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const uint64_t size = fs::file_size(file, ec);
  if (ec || size < 2 * VolumeHeader::kSize) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  uint8_t header[VolumeHeader::kSize];
  uint8_t trailer[VolumeHeader::kSize];
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) return false;
  if (!IsValidVolumeHeader(header)) return false;
  if (std::memcmp(header + VolumeHeader::kOffTaskId, taskId, 16) != 0) return false;
  in.seekg(static_cast<std::streamoff>(size - sizeof(trailer)));
  if (!in.read(reinterpret_cast<char*>(trailer), sizeof(trailer))) return false;
  const VolumeHeader fields = VolumeHeader::Load(header);
  out->path = handedOut;
  out->size = size;
  out->volumeNumber = fields.volumeNumber;
  out->backupIndex = fields.backupIndex;
  out->modeFlags = fields.modeFlags;
  out->imageId = fields.imageId;
  out->baseVolume = fields.baseVolume;
  out->startAddress = fields.startAddress;
  out->finished = std::memcmp(header, trailer, sizeof(header)) == 0;
  return true;
}

}  // namespace

bool IsValidVolumeHeader(const uint8_t header[128]) {
  // The kind is not known beforehand, so each of the four is tried.
  for (uint32_t kind = 0; kind < 4; ++kind)
    if (VolumeHeader::Check(header, kind)) return true;
  return false;
}

std::u16string ImageFolderOf(const std::u16string& imagePath) {
  if (imagePath.empty()) return imagePath;
  if (IsSeparator(imagePath.back())) return imagePath;
  std::error_code ec;
  // A folder named as the file layer names it ("D:\Backups" with the drive
  // mapped) is that folder, not a file in its parent.
  const std::string local = LocalPath(imagePath);
  if (!local.empty() && fs::is_directory(local, ec)) return imagePath + u"/";
  size_t cut = imagePath.find_last_of(u"/\\");
  if (cut == std::u16string::npos) return std::u16string();
  return imagePath.substr(0, cut + 1);
}

std::vector<VolumeFile> ListTaskVolumes(const std::u16string& folder, const uint8_t taskId[16]) {
  std::vector<VolumeFile> volumes;
  if (folder.empty()) return volumes;
  std::error_code ec;
  const std::string local = LocalPath(folder);
  if (local.empty()) return volumes;
  fs::directory_iterator it(local, ec);
  if (ec) return volumes;
  std::u16string prefix = folder;
  if (!IsSeparator(prefix.back())) prefix += u'/';
  // The error_code forms throughout: a folder that fails partway through is
  // read as far as it goes.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    VolumeFile volume;
    if (ReadVolume(prefix + PathFromUtf8(it->path().filename().string()), taskId, &volume)) volumes.push_back(volume);
  }
  std::sort(volumes.begin(), volumes.end(), [](const VolumeFile& a, const VolumeFile& b) {
    return a.volumeNumber != b.volumeNumber ? a.volumeNumber < b.volumeNumber : a.path < b.path;
  });
  return volumes;
}

const VolumeFile* LastFinishedVolume(const std::vector<VolumeFile>& volumes) {
  // The pointer returned leads into the caller's vector and holds only while that is alive and
  // unchanged.
  for (auto it = volumes.rbegin(); it != volumes.rend(); ++it)
    if (it->finished) return &*it;
  return nullptr;
}

void WriteImageFileRecord(uint8_t record[ImageFileRecord::kSize], const VolumeFile& volume) {
  // Zeroing covers the unused bytes at 40 and leaves zeros behind the path copied below.
  std::memset(record, 0, ImageFileRecord::kSize);
  vq::StoreU32(record + ImageFileRecord::kVolumeNumber, volume.volumeNumber);
  vq::StoreU32(record + ImageFileRecord::kBackupIndex, volume.backupIndex);
  vq::StoreU32(record + ImageFileRecord::kModeFlags, volume.modeFlags);
  vq::StoreU32(record + ImageFileRecord::kImageId, volume.imageId);
  vq::StoreU32(record + ImageFileRecord::kBaseVolume, volume.baseVolume);
  vq::StoreU32(record + ImageFileRecord::kFinished, volume.finished ? 1u : 0u);
  vq::StoreU64(record + ImageFileRecord::kFileSize, volume.size);
  vq::StoreU64(record + ImageFileRecord::kStartAddress, volume.startAddress);
  // At most 271 units are copied: a path of 300 loses 29, and the last unit of the field stays 0.
  const size_t n = std::min(volume.path.size(), static_cast<size_t>(ImageFileRecord::kPathChars - 1));
  vq::StoreWide(record + ImageFileRecord::kPath, volume.path.c_str(), n);
}

std::string PathToUtf8(const std::u16string& path) { return VqWideToUtf8(path); }

std::u16string PathFromUtf8(const std::string& path) { return VqUtf8ToWide(path); }

}  // namespace imageset
}  // namespace vq
