// The Dravix module (0x3A000): image paths and files of a task, the image
// callback that the image's files use for their questions to the host, the
// base of incremental and differential backups, and the image check.
//
// Task ids pass as four 32-bit words (the 16 bytes of the task's GUID in
// order, little-endian). Results are error codes, 0 for success.
#pragma once

#include "ExchangeBackup/VQCallbacks.h"
#include "ExchangeBackup/VQObject.h"

// One record of ListImageFiles (588 bytes): the file size is an unsigned
// 64-bit value at offset 24, the file path a wide text at offset 44.
enum : DWORD {
  kDravixImageFileRecordSize = 588,
  kDravixImageFileSizeOffset = 24,
  kDravixImageFilePathOffset = 44,
};

class VQ_INTERFACE IDravix : public IVQCommon {
 public:
  static constexpr DWORD kInterfaceId = 0x3A000;

  // Position 4.
  virtual vq::ErrorCode RegisterTickCallback(VQTickCallback callback, void* context) = 0;
  // Position 5: the module calls the dispatcher as (context, message id, 1092-byte data).
  virtual vq::ErrorCode RegisterMessageCallback(VQImageCallback callback, void* context) = 0;
  // Position 6: the callback and context that the image's files use.
  virtual vq::ErrorCode GetImageOpenValues(VQImageCallback* callback, void** context) = 0;
  // Position 7: sets the task up; 0 lets it go on.
  virtual vq::ErrorCode SetupTask(const char16_t* imagePath, const BYTE* commandBody, BYTE checkImage,
                                  BYTE backupType) = 0;
  virtual vq::ErrorCode Reserved8() { return 0; }
  virtual vq::ErrorCode Reserved9() { return 0; }
  virtual vq::ErrorCode Reserved10() { return 0; }
  virtual vq::ErrorCode Reserved11() { return 0; }
  // Position 12: the task that was set up has failed.
  virtual vq::ErrorCode OnTaskFailed() = 0;
  virtual vq::ErrorCode Reserved13() { return 0; }
  // Position 14: checks the image just written (called as (0, 1)); 0 means correct.
  virtual vq::ErrorCode CheckImage(DWORD a, DWORD b) = 0;
  // Positions 15, 16: the base image of the task; the password is a wide text
  // or null, its length in bytes without terminator (0 without password).
  virtual vq::ErrorCode SetIncrementalBase(const char16_t* basePath, const char16_t* password, DWORD passwordBytes,
                                           DWORD reserved) = 0;
  virtual vq::ErrorCode SetDifferentialBase(const char16_t* basePath, const char16_t* password, DWORD passwordBytes,
                                            DWORD reserved) = 0;
  // Positions 17, 19: the path of the image set to use (out, size in characters).
  virtual vq::ErrorCode ResolveImagePath(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                         char16_t* out, DWORD size) = 0;
  virtual vq::ErrorCode Reserved18() { return 0; }
  virtual vq::ErrorCode ResolveImagePathForMedia(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                                 char16_t* out, DWORD size) = 0;
  virtual vq::ErrorCode Reserved20() { return 0; }
  virtual vq::ErrorCode Reserved21() { return 0; }
  virtual vq::ErrorCode Reserved22() { return 0; }
  // Position 23: with records null, *count receives the number of image files
  // of the task; otherwise up to *count records of 588 bytes are filled and
  // *count tells how many.
  virtual vq::ErrorCode ListImageFiles(const char16_t* imagePath, DWORD id0, DWORD id1, DWORD id2, DWORD id3,
                                       BYTE* records, DWORD* count, DWORD reserved) = 0;
};
