/*
 * Makes the file object for a kind number and manages the memory of the write caches. CreateQfFile
 * picks the class, OpenUnnamedQfFile builds on it for files that need no path, and
 * AllocateFileCache and FreeFileCache work as a pair. Failure shows as a null pointer or an error
 * code.
 */
#include "ExchangeBackup/ImageProc/QfFile.h"

#include <new>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/QfCDCacheFile.h"
#include "ExchangeBackup/ImageProc/QfCacheFile.h"
#include "ExchangeBackup/ImageProc/QfCommonFile.h"
#include "ExchangeBackup/ImageProc/QfMemFile.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/VirtualMemory.h"

vq::ErrorCode vq::OpenUnnamedQfFile(uint32_t kind, CRefPtr<CQfFile>* file) {
  CRefPtr<CQfFile> made = CreateQfFile(kind, 0, nullptr, nullptr);
  if (!made) return VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
  ErrorCode rc = made->Open(u"");
  // `*file` stays as it was, and `made` destroys the new object on return.
  if (rc != 0) return rc;
  *file = made;
  return 0;
}

CRefPtr<CQfFile> CreateQfFile(uint32_t kind, uint32_t rate, PFN_IMAGE_CALLBACK callback, void* context) {
  // The nothrow form of new turns lack of memory into null, so callers need one test for that and
  // for an unknown kind.
  CQfFile* file = nullptr;
  switch (kind) {
    case vq::kQfFilePlainRead: file = new (std::nothrow) CQfCommonFile(callback, context); break;
    case vq::kQfFileCache: file = new (std::nothrow) CQfCacheFile(rate, callback, context); break;
    case vq::kQfFileMemory: file = new (std::nothrow) CQfMemFile(); break;
    case vq::kQfFileOpticalCache: file = new (std::nothrow) CQfCDCacheFile(); break;
    case vq::kQfFilePlainReadWrite: file = new (std::nothrow) CQfCommonFileEx(callback, context); break;
    case vq::kQfFileTemporary: file = new (std::nothrow) CQfCommonTempFile(callback, context); break;
    default: VQ_IMAGE_LOG(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument)); break;
  }
  return CRefPtr<CQfFile>(file);
}

uint8_t* vq::AllocateFileCache(uint32_t size) {
  uint8_t* cache = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (cache == nullptr) {
    VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory), GetLastError());
  }
  return cache;
}

void vq::FreeFileCache(uint8_t** cache) {
  // MEM_RELEASE frees the whole reservation and requires size 0.
  if (*cache != nullptr) VirtualFree(*cache, 0, MEM_RELEASE);
  *cache = nullptr;
}
