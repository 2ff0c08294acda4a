// The cloud part of CCommonFile: storage paths beginning "Cloud\" go to the
// product's cloud storage module, Strandel (IStrandel, 0xF6000).
//
// Construction obtains an IStrandel object: from the module beside the
// plug-in, else once per process from the "x64" folder beside the plug-in
// (loaded by its absolute path; the working directory is left alone). Open
// modes are those of CCommonFile (0 to 3), passed to the module as 6, 7 (flag
// A), 8 and 10 (flag B). A full destination or a failed read asks the host
// through the image callback (messages 34 and 3); 0 retries, kind 26 or 41
// cancels with kind 41.
//
// Kinds: 9 bad argument or mode, 5 no module object, 0x105 no open file,
// 0x106 read failed, 0x107 write failed, 0xB destination full, 41 cancelled
// by the user; the module's open, seek, flush and set-end results pass
// unchanged.
#pragma once

#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageCallback.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class IStrandel;
class IStrandelFile;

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
  // 0 to try again, else the code to return (kind 41 when the user cancelled).
  vq::ErrorCode AskHost(DWORD message, vq::ErrorCode* code);

  PFN_IMAGE_CALLBACK m_callback;
  void* m_context;
  IStrandel* m_strandel = nullptr;
  IStrandelFile* m_file = nullptr;
};
