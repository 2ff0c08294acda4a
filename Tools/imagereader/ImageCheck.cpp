#include "Tools/imagereader/ImageCheck.h"

#include "Platform/Win32/WideText.h"
#include "Tools/imagereader/VolumeFolder.h"

vq::ErrorCode CheckImageChain(const std::u16string& lastVolume, uint32_t imageKind, uint32_t backupIndex,
                              const std::u16string& password, ImageBrowser::VolumePaths paths, std::string* problem) {
  ImageBrowser browser;
  vq::ErrorCode rc = browser.Open(lastVolume, imageKind, backupIndex, password, std::move(paths));
  if (rc != 0) {
    if (problem) *problem = "the image cannot be opened";
    return rc;
  }
  vq::ErrorCode failed = 0;
  uint64_t blocks = 0;
  rc = browser.Walk([&](const BrowseNode& node, int) {
    for (const ExchStreamEntry& s : node.streams) {
      failed = browser.VisitStream(node.handle, s.nStreamId, &blocks);
      if (failed != 0) {
        if (problem)
          *problem = "stream " + std::to_string(s.nStreamId) + " of node \"" + VqWideToUtf8(node.name) + "\"";
        return false;
      }
    }
    return true;
  });
  if (rc != 0 && problem) *problem = "the node tree cannot be read";
  return rc != 0 ? rc : failed;
}

vq::ErrorCode CheckTaskImage(const std::string& folder, const uint8_t taskId[16], const std::u16string& password,
                             std::string* problem) {
  VolumeFolder volumes;
  std::string error;
  if (!volumes.ScanTask(folder, taskId, &error)) {
    if (problem) *problem = error;
    return VQ_ERROR(vq::kModuleImage, vq::kErrRecordMissing);
  }
  return CheckImageChain(
      VqUtf8ToWide(volumes.Last().path), volumes.ImageKind(), vq::LoadU32(volumes.Last().header + 36), password,
      [&volumes](uint32_t n) { return VqUtf8ToWide(volumes.PathOf(n)); }, problem);
}
