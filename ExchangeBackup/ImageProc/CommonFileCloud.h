// The cloud part of CCommonFile: storage paths beginning "Cloud\" go to the
// product's cloud storage module.
//
// Open modes are those of CCommonFile (0 to 3). Kinds: 9 bad argument or
// mode, 5 no module object, 0x105 no open file, 0x106 read failed, 0x107
// write failed, 0xB destination full, 41 cancelled by the user.
#pragma once

#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageCallback.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CCommonFileCloud {
 public:
  CCommonFileCloud(PFN_IMAGE_CALLBACK callback, void* context);
  virtual ~CCommonFileCloud();
  CCommonFileCloud(const CCommonFileCloud&) = delete;
  CCommonFileCloud& operator=(const CCommonFileCloud&) = delete;

  vq::ErrorCode Open(const char16_t* path, uint32_t mode);
  vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read);
  vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written);
  vq::ErrorCode Seek(DWORD offsetLow, LONG offsetHigh, DWORD method);
  vq::ErrorCode Flush();
  vq::ErrorCode Close();
  uint64_t GetSize();
  vq::ErrorCode SetEnd();

 private:
  PFN_IMAGE_CALLBACK m_callback;
  void* m_context;
};
