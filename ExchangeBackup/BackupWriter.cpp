#include "ExchangeBackup/BackupWriter.h"

#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "ExchangeBackup/SingletonT.h"

using vq::ErrorCode;

CBackupWriter::CBackupWriter() : image_(CreateExchBkImage()) {}

CBackupWriter::~CBackupWriter() { ReleaseExchBkImage(image_); }

ErrorCode CBackupWriter::Open(const ImageParam* param) {
  if (param == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  if (image_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  VQImageCallback callback = nullptr;
  void* context = nullptr;
  // A failure here does not stop the backup: both values are cleared, so that no half-filled pair
  // reaches the image, and it is opened without a callback.
  if (CSingletonT<CBackupCommonHelper>::Instance().GetImageOpenValues(&callback, &context) != 0) {
    callback = nullptr;
    context = nullptr;
  }
  return image_->Open(param, callback, context);
}

uint32_t CBackupWriter::AddChildNode(uint32_t parent, const char16_t* name, uint32_t kind, uint32_t* exists) {
  if (image_ == nullptr || name == nullptr) return 0;
  return image_->AddChildNode(parent, name, kind, exists);
}

uint32_t CBackupWriter::OpenStream(uint32_t node, uint32_t streamId) {
  if (image_ == nullptr) return 0;
  return image_->OpenStream(node, streamId);
}

ErrorCode CBackupWriter::WriteStream(uint32_t stream, const void* data, uint32_t size) {
  if (image_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  return image_->WriteStream(stream, data, size);
}

ErrorCode CBackupWriter::CloseStream(uint32_t* handle, uint32_t* changed) {
  if (image_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  // A missing handle counts as success, so cleanup code can close the same variable twice; the
  // first call has set it to 0, even if the image reported an error.
  if (handle == nullptr || IsNoHandle(*handle)) return 0;
  const ErrorCode r = image_->CloseStream(*handle, changed, 0);
  *handle = 0;
  return r;
}

ErrorCode CBackupWriter::DiscardNode(uint32_t* handle) {
  if (image_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  if (handle == nullptr || IsNoHandle(*handle)) return 0;
  // The last argument, 1, makes the image drop the node, where CloseStream passes 0 to keep it.
  const ErrorCode r = image_->CloseStream(*handle, nullptr, 1);
  *handle = 0;
  return r;
}

ErrorCode CBackupWriter::WriteRecord(uint32_t node, uint32_t streamId, const void* data, uint32_t size,
                                     uint32_t* changed) {
  if (image_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  if (IsNoHandle(node) || data == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrBadArgument);
  uint32_t stream = image_->OpenStream(node, streamId);
  if (IsNoHandle(stream)) return VQ_ERROR(vq::kModuleFrame, vq::kErrNotSupportedByFile);
  const ErrorCode r = image_->WriteStream(stream, data, size);
  // Closing writes the stream's last block: its failure loses the record as
  // surely as a failed write.
  const ErrorCode closed = image_->CloseStream(stream, changed, 0);
  // The first failure wins: if the write fails, its code is returned whatever the close gave, and
  // the close's code counts only after a good write.
  return r != 0 ? r : closed;
}

std::vector<CBackupWriter::BaseChild> CBackupWriter::BaseChildren(uint32_t node) {
  std::vector<BaseChild> children;
  if (image_ == nullptr || IsNoHandle(node)) return children;
  DWORD count = 0;
  if (image_->GetChildNodes(node, nullptr, &count) != 0 || count == 0) return children;
  std::vector<ExchNodeEntry> entries(count);
  if (image_->GetChildNodes(node, entries.data(), &count) != 0) return children;
  for (DWORD i = 0; i < count && i < entries.size(); ++i) {
    entries[i].szName[MAX_PATH - 1] = 0;
    children.push_back(BaseChild{entries[i].nKind, std::u16string(entries[i].szName)});
  }
  return children;
}

std::vector<uint32_t> CBackupWriter::BaseStreams(uint32_t node) {
  std::vector<uint32_t> ids;
  if (image_ == nullptr || IsNoHandle(node)) return ids;
  DWORD count = 0;
  if (image_->GetNodeStreams(node, nullptr, &count) != 0 || count == 0) return ids;
  std::vector<ExchStreamEntry> entries(count);
  if (image_->GetNodeStreams(node, entries.data(), &count) != 0) return ids;
  for (DWORD i = 0; i < count && i < entries.size(); ++i) ids.push_back(entries[i].nStreamId);
  return ids;
}

ErrorCode CBackupWriter::Close(ErrorCode taskResult) {
  if (image_ == nullptr) return VQ_ERROR(vq::kModuleFrame, vq::kErrGeneral);
  // The image expects a flag, not an error code: result 0 becomes 1 (finish) and any other result
  // becomes 0 (abandon).
  return image_->Close(taskResult == 0 ? 1 : 0);
}
