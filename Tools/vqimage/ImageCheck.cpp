#include "Tools/vqimage/ImageCheck.h"

#include "Platform/Win32/WideText.h"

vq::ErrorCode CheckImageChain(const std::u16string& lastVolume, uint32_t imageKind, uint32_t backupIndex,
                              const std::u16string& password, ImageBrowser::VolumePaths paths,
                              std::string* problem) {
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
        if (problem) *problem = "stream " + std::to_string(s.nStreamId) + " of node \"" + VqWideToUtf8(node.name) + "\"";
        return false;
      }
    }
    return true;
  });
  if (rc != 0 && problem) *problem = "the node tree cannot be read";
  // At most one of the two is set: a stream failure stops the walk, which then returns 0, so its
  // code has to travel in `failed`.
  return rc != 0 ? rc : failed;
}
