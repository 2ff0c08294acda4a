// The file abstraction of the image engine and its factory.
//
// Everything the engine reads or writes goes through CQfFile: volume files,
// an image read back, the in-memory node table and extent dictionary. Kinds:
//   0 CQfCommonFile      read-only plain file (existing)
//   1 CQfCacheFile       write-behind cache with a write-rate limit (volumes)
//   2 CQfMemFile         memory file in 0x80000-byte blocks
//   3 CQfCDCacheFile     write-behind cache to optical media (Vessok module)
//   4 CQfCommonFileEx    read/write plain file (existing)
//   5 CQfCommonTempFile  read/write plain file (open or create)
// A file object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "ExchangeBackup/ImageProc/ImageCallback.h"
#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/VQError.h"
#include "Platform/Win32/WinTypes.h"

class CQfFile : public CRefCount {
 public:
  ~CQfFile() override = default;
  virtual vq::ErrorCode Open(const char16_t* path) = 0;
  virtual vq::ErrorCode Read(void* buffer, DWORD length, DWORD* read) = 0;
  virtual vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written) = 0;
  // Method 0 from the start, 1 from the current position, 2 from the end.
  virtual vq::ErrorCode Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) = 0;
  virtual vq::ErrorCode Flush() = 0;
  virtual vq::ErrorCode Close() = 0;
  // All ones on failure.
  virtual uint64_t GetSize() = 0;
  // Sets the end of the file at the current position.
  virtual vq::ErrorCode SetEnd() = 0;
};

namespace vq {

enum : uint32_t {
  kQfFilePlainRead = 0,
  kQfFileCache = 1,
  kQfFileMemory = 2,
  kQfFileOpticalCache = 3,
  kQfFilePlainReadWrite = 4,
  kQfFileTemporary = 5,
};

// 64-bit offset to the two halves of CQfFile::Seek.
inline DWORD SeekLow(int64_t offset) { return static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu); }
inline LONG SeekHigh(int64_t offset) { return static_cast<LONG>(offset >> 32); }
inline int64_t SeekOffsetOf(DWORD low, LONG high) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

}  // namespace vq

// A new file of the kind, or null (kind above 5 logged with kind 9, or no
// memory). `rate` is the write-rate limit in bytes per second of kind 1 (0 =
// none); the callback and its context reach the plain kinds (0, 1, 4, 5).
CRefPtr<CQfFile> CreateQfFile(uint32_t kind, uint32_t rate, PFN_IMAGE_CALLBACK callback, void* context);

namespace vq {

// A file of the kind without a path, callback or rate (the node table and
// dictionary managers' memory files); kind 5 when it cannot be made.
ErrorCode OpenUnnamedQfFile(uint32_t kind, CRefPtr<CQfFile>* file);

// The write cache of the cached file kinds: `size` bytes of committed
// memory, or null with the failure logged (kind 8 and the system error).
uint8_t* AllocateFileCache(uint32_t size);
// Frees a cache from AllocateFileCache and clears the pointer (null is fine).
void FreeFileCache(uint8_t** cache);
// Seek to an absolute 64-bit offset.
inline ErrorCode SeekQfFile(CQfFile* file, uint64_t offset) {
  const int64_t o = static_cast<int64_t>(offset);
  return file->Seek(SeekLow(o), SeekHigh(o), 0);
}

}  // namespace vq
