// ImageBrowser: one backup of an image chain opened for reading through the
// image object, with the volume questions answered from the chain's folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/ImageProc/ExchNodeAttr.h"
#include "Tools/imagereader/VolumeFolder.h"

struct BrowseNode {
  uint32_t handle = 0;  // 0 for the root
  uint32_t kind = 0;
  std::u16string name;
  std::vector<ExchStreamEntry> streams;
};

class ImageBrowser {
 public:
  ImageBrowser();
  ~ImageBrowser();
  ImageBrowser(const ImageBrowser&) = delete;
  ImageBrowser& operator=(const ImageBrowser&) = delete;

  // Gives the path of a volume of the chain by its number (empty: none).
  typedef std::function<std::u16string(uint32_t)> VolumePaths;

  // Opens backup `index` (-1: the newest) of the chain whose last volume is
  // `lastVolume`. The password is used when the chain is encrypted.
  vq::ErrorCode Open(const VolumeFolder& folder, long index, const std::u16string& password);
  // The same for a chain whose volumes are named by `paths`; `imageKind`
  // selects the volume tag and `index` must be given.
  vq::ErrorCode Open(const std::u16string& lastVolume, uint32_t imageKind, uint32_t index,
                     const std::u16string& password, VolumePaths paths);
  void Close();

  // Walks the tree depth first, parents before children; `visit` returns
  // false to stop. Errors of the image end the walk and are returned.
  vq::ErrorCode Walk(const std::function<bool(const BrowseNode&, int depth)>& visit);
  // Opens the node at `path` (names below the root) and returns its handle.
  vq::ErrorCode FindNode(const std::vector<std::u16string>& path, uint32_t* handle);
  // Reads a whole stream of a node into `sink`, every block checked.
  vq::ErrorCode ReadStream(uint32_t node, uint32_t streamId, const std::function<bool(const uint8_t*, uint32_t)>& sink);
  // Visits every block of a stream, checking each block's CRC-64; `blocks`
  // counts the blocks checked. With `checked` (kept over several backups of
  // the chain), a block checked before is passed over.
  vq::ErrorCode VisitStream(uint32_t node, uint32_t streamId, uint64_t* blocks, CheckedBlocks* checked = nullptr);
  CExchBkImage* Image() const { return m_image; }

 private:
  vq::ErrorCode WalkFrom(BrowseNode& node, int depth, const std::function<bool(const BrowseNode&, int)>& visit,
                         bool* stop);
  vq::ErrorCode Streams(BrowseNode* node);
  vq::ErrorCode OpenListedStream(uint32_t node, uint32_t streamId, uint32_t* stream);

  static DWORD Answer(void* context, DWORD message, void* data);

  CExchBkImage* m_image = nullptr;
  VolumePaths m_paths;
};
