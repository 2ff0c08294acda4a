// The Dravix stand-in's object. So far it answers its interface id and
// refuses every operation with kind 6.
#pragma once

#include "ExchangeBackup/Siblings/IDravix.h"

class CDravixModule : public CInterfaceImpl<IDravix> {
 public:
  vq::ErrorCode RegisterTickCallback(VQTickCallback callback, void* context) override;
  vq::ErrorCode RegisterMessageCallback(VQImageCallback callback, void* context) override;
  vq::ErrorCode GetImageOpenValues(VQImageCallback* callback, void** context) override;
  vq::ErrorCode SetupTask(const char16_t* imagePath, const BYTE* commandBody, BYTE checkImage,
                          BYTE backupType) override;
  vq::ErrorCode OnTaskFailed() override;
  vq::ErrorCode CheckImage(DWORD a, DWORD b) override;
  vq::ErrorCode SetIncrementalBase(const char16_t* basePath, const char16_t* password, DWORD passwordBytes,
                                   DWORD reserved) override;
  vq::ErrorCode SetDifferentialBase(const char16_t* basePath, const char16_t* password, DWORD passwordBytes,
                                    DWORD reserved) override;
  vq::ErrorCode ResolveImagePath(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                 char16_t* out, DWORD size) override;
  vq::ErrorCode ResolveImagePathForMedia(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                         char16_t* out, DWORD size) override;
  vq::ErrorCode ListImageFiles(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3, BYTE* records,
                               DWORD* count, DWORD reserved) override;
};
