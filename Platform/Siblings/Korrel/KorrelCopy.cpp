#include "Platform/Siblings/Korrel/KorrelCopy.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Siblings/ImageSet/ImageSetScan.h"

namespace fs = std::filesystem;

namespace vq {
namespace korrel {

namespace {

DWORD KorrelError(uint32_t line, uint32_t kind) { return MakeError(line, kModule, kind); }
#define KORREL_ERROR(kind) KorrelError(static_cast<uint32_t>(__LINE__), (kind))

constexpr uint32_t kErrFileOperation = 0x105;
constexpr size_t kChunk = 1 << 20;

}  // namespace

DWORD CKorrelCopy::Copy(const uint8_t* request, CopyProgressFn progress, void* context) {
  copied_.clear();
  if (request == nullptr) return KORREL_ERROR(kErrBadArgument);
  const std::u16string destination =
      vq::LoadFieldText(request, KorrelCopyRequest::kDestination, KorrelCopyRequest::kDestinationChars);
  const std::u16string imagePath =
      vq::LoadFieldText(request, KorrelCopyRequest::kImagePath, KorrelCopyRequest::kImagePathChars);
  if (destination.empty() || imagePath.empty()) return KORREL_ERROR(kErrBadArgument);

  const std::vector<imageset::VolumeFile> volumes =
      imageset::ListTaskVolumes(imageset::ImageFolderOf(imagePath), request + KorrelCopyRequest::kTaskId);
  if (volumes.empty()) return KORREL_ERROR(kErrRecordMissing);
  uint64_t total = 0;
  for (const imageset::VolumeFile& v : volumes) total += v.size;

  const fs::path target(imageset::PathToUtf8(destination));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (!fs::is_directory(target, ec)) return KORREL_ERROR(kErrFileOperation);

  std::vector<char> buffer(kChunk);
  uint64_t done = 0;
  for (const imageset::VolumeFile& v : volumes) {
    const fs::path source(imageset::PathToUtf8(v.path));
    const fs::path copy = target / source.filename();
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    if (!in || !out) return KORREL_ERROR(kErrFileOperation);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      if (!out.write(buffer.data(), got)) return KORREL_ERROR(kErrFileOperation);
      done += static_cast<uint64_t>(got);
      if (progress != nullptr) {
        const DWORD percent = total == 0 ? 100u : static_cast<DWORD>(done * 100 / total);
        if (progress(context, percent) != 0) return KORREL_ERROR(kErrRefused);
      }
    }
    if (in.bad()) return KORREL_ERROR(kErrFileOperation);
    out.close();
    if (!out) return KORREL_ERROR(kErrFileOperation);
    copied_.push_back(imageset::PathFromUtf8(copy.string()));
  }
  return 0;
}

}  // namespace korrel
}  // namespace vq
