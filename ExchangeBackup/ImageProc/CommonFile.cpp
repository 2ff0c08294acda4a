/*
 * Forwards each file operation to a cloud file or a Win32 file. Open makes the choice from the
 * path and stores it in m_cloud, which the other calls follow.
 */
#include "ExchangeBackup/ImageProc/CommonFile.h"

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/NetPath.h"

using vq::ErrorCode;

CCommonFile::CCommonFile(PFN_IMAGE_CALLBACK callback, void* context)
    : m_win32(callback, context), m_cloudFile(callback, context) {}

CCommonFile::~CCommonFile() { Close(); }

ErrorCode CCommonFile::Open(const char16_t* path, uint32_t mode) {
  if (path == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  // Set before the open is tried, so even after a failed Open the later calls go to the part
  // chosen for that path. Before the first Open they go to the Win32 part.
  m_cloud = IsCloudPath(path) ? 1u : 0u;
  return m_cloud ? m_cloudFile.Open(path, mode) : m_win32.Open(path, mode);
}

ErrorCode CCommonFile::Read(void* buffer, DWORD length, DWORD* read) {
  // Null buffers and zero lengths are refused here, before either part is called.
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  return m_cloud ? m_cloudFile.Read(buffer, length, read) : m_win32.Read(buffer, length, read);
}

ErrorCode CCommonFile::Write(const void* buffer, DWORD length, DWORD* written) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  return m_cloud ? m_cloudFile.Write(buffer, length, written) : m_win32.Write(buffer, length, written);
}

// The offset is split into halves: 5 GiB is offsetHigh 1 and offsetLow 0x40000000.
ErrorCode CCommonFile::Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) {
  return m_cloud ? m_cloudFile.Seek(offsetLow, offsetHigh, method) : m_win32.Seek(offsetLow, offsetHigh, method);
}

ErrorCode CCommonFile::Flush() { return m_cloud ? m_cloudFile.Flush() : m_win32.Flush(); }
ErrorCode CCommonFile::Close() { return m_cloud ? m_cloudFile.Close() : m_win32.Close(); }
uint64_t CCommonFile::GetSize() { return m_cloud ? m_cloudFile.GetSize() : m_win32.GetSize(); }
ErrorCode CCommonFile::SetEnd() { return m_cloud ? m_cloudFile.SetEnd() : m_win32.SetEnd(); }
