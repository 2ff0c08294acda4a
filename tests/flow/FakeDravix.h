// An in-process Dravix object for the mode adjustment and the e-mail
// report: it answers the base-image questions from its settings and records
// each call as one line.
#pragma once

#include <string>
#include <vector>

#include "ExchangeBackup/Siblings/IDravix.h"

class FakeDravix : public CInterfaceImpl<IDravix> {
 public:
  // Answers.
  DWORD fileCount = 0;                                     // ListImageFiles
  std::vector<std::pair<std::u16string, uint64_t>> files;  // records (path, size)
  std::u16string resolved;                                 // ResolveImagePath(ForMedia) path
  vq::ErrorCode resolveResult = 0;
  vq::ErrorCode mediaResult = 0;
  vq::ErrorCode setupResult = 0;
  vq::ErrorCode baseResult = 0;
  vq::ErrorCode listResult = 0;

  // Lines stay in call order and are not cleared here, so one object used for several runs
  // accumulates them.
  std::vector<std::string> calls;

  // The methods answered inline just report success: they add no line to calls and leave their out
  // pointers untouched.
  vq::ErrorCode RegisterTickCallback(VQTickCallback, void*) override { return 0; }
  vq::ErrorCode RegisterMessageCallback(VQImageCallback, void*) override { return 0; }
  vq::ErrorCode GetImageOpenValues(VQImageCallback*, void**) override { return 0; }
  vq::ErrorCode SetupTask(const char16_t* imagePath, const BYTE*, BYTE checkImage, BYTE backupType) override;
  vq::ErrorCode OnTaskFailed() override { return 0; }
  vq::ErrorCode CheckImage(DWORD, DWORD) override { return 0; }
  vq::ErrorCode SetIncrementalBase(const char16_t* basePath, const char16_t* password, DWORD bytes, DWORD) override;
  vq::ErrorCode SetDifferentialBase(const char16_t* basePath, const char16_t* password, DWORD bytes, DWORD) override;
  vq::ErrorCode ResolveImagePath(const char16_t* imagePath, DWORD, DWORD, DWORD, DWORD, char16_t* out,
                                 DWORD size) override;
  vq::ErrorCode ResolveImagePathForMedia(const char16_t* imagePath, DWORD, DWORD, DWORD, DWORD, char16_t* out,
                                         DWORD size) override;
  vq::ErrorCode ListImageFiles(const char16_t* imagePath, DWORD, DWORD, DWORD, DWORD, BYTE* records, DWORD* count,
                               DWORD) override;
};
