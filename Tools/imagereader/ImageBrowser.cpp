#include "Tools/imagereader/ImageBrowser.h"

#include <cstring>
#include <memory>

#include "ExchangeBackup/ImageProc/ExchBkImageEx.h"
#include "Platform/Win32/WideText.h"

namespace {
const uint32_t kNone = 0xFFFFFFFFu;
const uint32_t kRequestVolumePath = 2;
const size_t kPathUnits = 272;
// Deeper trees than this are taken as damaged (the backup's trees are a few
// levels deep, folders nested a few dozen at most).
const int kMaxDepth = 512;

vq::ErrorCode BadArgument() { return VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument); }
}  // namespace

ImageBrowser::ImageBrowser() : m_image(CreateExchBkImage()) {}

ImageBrowser::~ImageBrowser() {
  Close();
  ReleaseExchBkImage(m_image);
}

DWORD ImageBrowser::Answer(void* context, DWORD message, void* data) {
  BYTE* payload = static_cast<BYTE*>(data);
  const ImageBrowser* self = static_cast<const ImageBrowser*>(context);
  if (message != kRequestVolumePath || payload == nullptr || !self->m_paths)
    return VQ_ERROR(vq::kModuleImage, vq::kErrRefused);
  const std::u16string wide = self->m_paths(vq::LoadU32(payload + 4));
  if (wide.empty() || wide.size() >= kPathUnits) return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  for (size_t i = 0; i <= wide.size(); ++i) {
    const char16_t c = i < wide.size() ? wide[i] : 0;
    payload[8 + 2 * i] = static_cast<BYTE>(c);
    payload[8 + 2 * i + 1] = static_cast<BYTE>(c >> 8);
  }
  return 0;
}

vq::ErrorCode ImageBrowser::Open(const VolumeFolder& folder, long index, const std::u16string& password) {
  const uint32_t chosen = index < 0 ? vq::LoadU32(folder.Last().header + 36) : static_cast<uint32_t>(index);
  return Open(VqUtf8ToWide(folder.Last().path), folder.ImageKind(), chosen, password,
              [&folder](uint32_t number) { return VqUtf8ToWide(folder.PathOf(number)); });
}

vq::ErrorCode ImageBrowser::Open(const std::u16string& lastVolume, uint32_t imageKind, uint32_t index,
                                 const std::u16string& password, VolumePaths paths) {
  if (m_image == nullptr) return VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory);
  Close();
  m_paths = std::move(paths);
  std::unique_ptr<ImageParam> param(new ImageParam());
  param->nOperation = 1;
  param->ImageKind = imageKind;
  param->nBackupIndex = index;
  param->bInteractive = 0;
  VqWcsCopy(param->szPassword, sizeof(param->szPassword) / sizeof(WCHAR), password.c_str());
  if (lastVolume.size() >= sizeof(param->Storage.szPath) / sizeof(WCHAR)) return BadArgument();
  VqWcsCopy(param->Storage.szPath, sizeof(param->Storage.szPath) / sizeof(WCHAR), lastVolume.c_str());
  const vq::ErrorCode rc = m_image->Open(param.get(), &ImageBrowser::Answer, this);
  // The password is not kept longer than the open.
  std::memset(param->szPassword, 0, sizeof(param->szPassword));
  return rc;
}

void ImageBrowser::Close() {
  if (m_image != nullptr) m_image->Close(0);
}

vq::ErrorCode ImageBrowser::Streams(BrowseNode* node) {
  DWORD count = 0;
  vq::ErrorCode rc = m_image->GetNodeStreams(node->handle, nullptr, &count);
  if (rc != 0) return rc;
  node->streams.assign(count, ExchStreamEntry());
  if (count == 0) return 0;
  rc = m_image->GetNodeStreams(node->handle, node->streams.data(), &count);
  node->streams.resize(count);
  return rc;
}

vq::ErrorCode ImageBrowser::Walk(const std::function<bool(const BrowseNode&, int)>& visit) {
  BrowseNode root;
  root.handle = 0;
  root.kind = kNone;
  bool stop = false;
  return WalkFrom(root, 0, visit, &stop);
}

vq::ErrorCode ImageBrowser::WalkFrom(BrowseNode& node, int depth,
                                     const std::function<bool(const BrowseNode&, int)>& visit, bool* stop) {
  if (depth > kMaxDepth) return VQ_ERROR(vq::kModuleImage, vq::kErrCodec);
  vq::ErrorCode rc = Streams(&node);
  if (rc != 0) return rc;
  if (!visit(node, depth)) {
    *stop = true;
    return 0;
  }
  DWORD count = 0;
  rc = m_image->GetChildNodes(node.handle, nullptr, &count);
  if (rc != 0) return rc;
  std::vector<ExchNodeEntry> children(count);
  if (count > 0) {
    rc = m_image->GetChildNodes(node.handle, children.data(), &count);
    if (rc != 0) return rc;
    children.resize(count);
  }
  for (const ExchNodeEntry& entry : children) {
    BrowseNode child;
    child.kind = entry.nKind;
    child.name = entry.szName;
    child.handle = m_image->AddChildNode(node.handle, entry.szName, entry.nKind, nullptr);
    if (child.handle == kNone) return VQ_ERROR(vq::kModuleImage, vq::kErrCodec);
    rc = WalkFrom(child, depth + 1, visit, stop);
    m_image->CloseStream(child.handle, nullptr, 0);
    if (rc != 0 || *stop) return rc;
  }
  return 0;
}

vq::ErrorCode ImageBrowser::FindNode(const std::vector<std::u16string>& path, uint32_t* handle) {
  uint32_t current = 0;
  for (const std::u16string& name : path) {
    DWORD count = 0;
    vq::ErrorCode rc = m_image->GetChildNodes(current, nullptr, &count);
    if (rc != 0) return rc;
    std::vector<ExchNodeEntry> children(count);
    if (count > 0) rc = m_image->GetChildNodes(current, children.data(), &count);
    if (rc != 0) return rc;
    const ExchNodeEntry* found = nullptr;
    for (DWORD i = 0; i < count && found == nullptr; ++i) {
      if (VqWcsCmp(children[i].szName, name.c_str()) == 0) found = &children[i];
    }
    for (DWORD i = 0; i < count && found == nullptr; ++i) {
      if (VqWcsICmp(children[i].szName, name.c_str()) == 0) found = &children[i];
    }
    if (found == nullptr) return VQ_ERROR(vq::kModuleImage, vq::kErrRecordMissing);
    const uint32_t next = m_image->AddChildNode(current, found->szName, found->nKind, nullptr);
    if (next == kNone) return VQ_ERROR(vq::kModuleImage, vq::kErrCodec);
    current = next;
  }
  *handle = current;
  return 0;
}

vq::ErrorCode ImageBrowser::OpenListedStream(uint32_t node, uint32_t streamId, uint32_t* stream) {
  *stream = m_image->OpenStream(node, streamId);
  if (*stream != kNone) return 0;
  // A stream the node lists that does not open (its length does not fit its
  // extent table) is damage; one it does not list is missing.
  BrowseNode listed;
  listed.handle = node;
  if (Streams(&listed) == 0) {
    for (const ExchStreamEntry& s : listed.streams)
      if (s.nStreamId == streamId) return VQ_ERROR(vq::kModuleImage, vq::kErrCodec);
  }
  return VQ_ERROR(vq::kModuleImage, vq::kErrRecordMissing);
}

vq::ErrorCode ImageBrowser::ReadStream(uint32_t node, uint32_t streamId,
                                       const std::function<bool(const uint8_t*, uint32_t)>& sink) {
  uint32_t stream = kNone;
  if (vq::ErrorCode opened = OpenListedStream(node, streamId, &stream)) return opened;
  std::vector<uint8_t> buffer(0x40000);
  vq::ErrorCode rc = 0;
  for (;;) {
    DWORD got = 0;
    rc = m_image->ReadStream(stream, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
    if (rc != 0 || got == 0) break;
    if (!sink(buffer.data(), got)) {
      rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
      break;
    }
  }
  m_image->CloseStream(stream, nullptr, 0);
  return rc;
}

namespace {
DWORD CountBlock(void* argument, DWORD, DWORD) {
  ++*static_cast<uint64_t*>(argument);
  return 0;
}
}  // namespace

vq::ErrorCode ImageBrowser::VisitStream(uint32_t node, uint32_t streamId, uint64_t* blocks, CheckedBlocks* checked) {
  uint32_t stream = kNone;
  if (vq::ErrorCode opened = OpenListedStream(node, streamId, &stream)) return opened;
  CExchBkImageEx* image = checked != nullptr ? dynamic_cast<CExchBkImageEx*>(m_image) : nullptr;
  const vq::ErrorCode rc = image != nullptr ? image->VisitStreamBlocksOnce(stream, checked, &CountBlock, blocks)
                                            : m_image->VisitStreamBlocks(stream, &CountBlock, blocks);
  m_image->CloseStream(stream, nullptr, 0);
  return rc;
}
