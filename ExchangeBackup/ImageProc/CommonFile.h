// The concrete file under the plain and cached file kinds: storage paths that
// begin "Cloud\" go to the cloud part, every other path to a Win32 file
// (network shares and the host's questions included). Both parts share the
// image callback and its context.
#pragma once

#include <cstdint>

#include "ExchangeBackup/ImageProc/CommonFileCloud.h"
#include "ExchangeBackup/ImageProc/Win32File.h"

class CCommonFile {
 public:
  CCommonFile(PFN_IMAGE_CALLBACK callback, void* context);
  virtual ~CCommonFile();
  CCommonFile(const CCommonFile&) = delete;
  CCommonFile& operator=(const CCommonFile&) = delete;

  // Mode 0 to 3 (Win32File.h); kind 9 for a null path.
  vq::ErrorCode Open(const char16_t* path, uint32_t mode);
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read);
  vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written);
  vq::ErrorCode Seek(DWORD offsetLow, LONG offsetHigh, DWORD method);
  vq::ErrorCode Flush();
  vq::ErrorCode Close();
  uint64_t GetSize();
  vq::ErrorCode SetEnd();

  bool IsCloud() const { return m_cloud != 0; }

 private:
  uint32_t m_cloud = 0;
  CWin32File m_win32;
  CCommonFileCloud m_cloudFile;
};
