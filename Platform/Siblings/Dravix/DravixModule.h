// The Dravix stand-in's object: the task's image set-up and the base-image
// questions of the mode adjustment (CDravixTask), the callbacks the plug-in
// registers, and the after-failure notice. Every call is recorded in the
// module's journal (StandInControl.h), and a test can make any operation
// answer a chosen code.
//
// The after-failure notice deletes nothing: the image of a failed backup
// stays as the image engine left it, and a task that found nothing changed
// has written no file at all.
#pragma once

#include "ExchangeBackup/Siblings/IDravix.h"
#include "Platform/Siblings/Dravix/DravixImageRequests.h"
#include "Platform/Siblings/Dravix/DravixTask.h"
#include "Platform/Siblings/StandInControl.h"

// The module's journal.
CStandInJournal& DravixJournal();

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
  vq::ErrorCode ResolveImagePath(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3, char16_t* out,
                                 DWORD size) override;
  vq::ErrorCode ResolveImagePathForMedia(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                         char16_t* out, DWORD size) override;
  vq::ErrorCode ListImageFiles(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3, BYTE* records,
                               DWORD* count, DWORD reserved) override;

  const vq::dravix::TaskSetup& Setup() const { return task_.Setup(); }
  VQImageCallback MessageCallback() const { return messageCallback_; }
  void* MessageContext() const { return messageContext_; }

 private:
  // The journal entry (or chosen answer), then the task's answer.
  vq::ErrorCode SetBase(const char* operation, bool differential, const char16_t* basePath, const char16_t* password,
                        DWORD passwordBytes);
  vq::ErrorCode Resolve(const char* operation, bool forMedia, const char16_t* imagePath, const DWORD taskId[4],
                        char16_t* out, DWORD size);

  vq::dravix::CDravixTask task_;
  VQImageCallback messageCallback_ = nullptr;
  void* messageContext_ = nullptr;
  VQTickCallback tickCallback_ = nullptr;
  void* tickContext_ = nullptr;
  // The image callback's answers (GetImageOpenValues hands it out).
  CDravixImageRequests imageRequests_{&task_.Setup(), &messageCallback_, &messageContext_};
};
