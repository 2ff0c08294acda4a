// Without the cloud storage module every cloud path fails to open; the
// module's binding replaces these bodies.
#include "ExchangeBackup/ImageProc/CommonFileCloud.h"

#include "ExchangeBackup/ImageProc/ImageLog.h"

using vq::ErrorCode;

CCommonFileCloud::CCommonFileCloud(PFN_IMAGE_CALLBACK callback, void* context)
    : m_callback(callback), m_context(context) {}

CCommonFileCloud::~CCommonFileCloud() { Close(); }

ErrorCode CCommonFileCloud::Open(const char16_t* path, uint32_t mode) {
  (void)mode;
  if (path == nullptr) return VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
}

ErrorCode CCommonFileCloud::Read(void* buffer, DWORD length, DWORD* read) {
  (void)read;
  if (buffer == nullptr || length == 0) return VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  return VQ_ERROR(vq::kModuleImage, 0x105);
}

ErrorCode CCommonFileCloud::Write(const void* buffer, DWORD length, DWORD* written) {
  (void)written;
  if (buffer == nullptr || length == 0) return VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  return VQ_ERROR(vq::kModuleImage, 0x105);
}

ErrorCode CCommonFileCloud::Seek(DWORD, LONG, DWORD) { return VQ_ERROR(vq::kModuleImage, 0x105); }
ErrorCode CCommonFileCloud::Flush() { return VQ_ERROR(vq::kModuleImage, 0x105); }
ErrorCode CCommonFileCloud::Close() { return 0; }
uint64_t CCommonFileCloud::GetSize() { return ~0ull; }
ErrorCode CCommonFileCloud::SetEnd() { return VQ_ERROR(vq::kModuleImage, 0x105); }
