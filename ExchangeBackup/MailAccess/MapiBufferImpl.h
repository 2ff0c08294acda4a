// What stands behind an IMapiBuffer: at most one of a byte array (ILockBytes
// over the reused .msg block), a pooled memory buffer, or a swap file; reads
// and writes try them in that order.
#pragma once

#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "Platform/Storage/StorageTypes.h"

#include <set>
#include <string>

class MemoryBuffer;

class MapiBufferImpl {
 public:
  MapiBufferImpl() = default;
  virtual ~MapiBufferImpl();
  MapiBufferImpl(const MapiBufferImpl&) = delete;
  MapiBufferImpl& operator=(const MapiBufferImpl&) = delete;

  virtual int ReleaseRef();
  virtual int SetSize(uint64_t size);
  virtual int GetSize(uint64_t* size);
  virtual int ReadAt(uint64_t offset, void* data, uint32_t length, uint32_t* count);
  virtual int WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* count);
  // Adopts a file as the content. Only a file this buffer created (its own
  // swap file, or a temporary .msg file named by NewTempMsgPath) is deleted:
  // its name is removed as soon as it is open, and the content lives on in
  // the open file until the buffer lets it go. Any other file is kept.
  virtual int SetSwapFilePath(const char16_t* path);
  virtual int LoadFromFile(const char16_t* path);

  // The byte-array member that the .msg save fills.
  ILockBytes*& ByteArray() { return byteArray_; }
  // A temporary .msg path for owner (TempMsgFiles::PathFor). Adopting that
  // file later makes it the buffer's, to be deleted with it.
  std::u16string NewTempMsgPath(const void* owner);
  bool HoldsSwapFile() const { return swapFile_ != nullptr; }
  bool HoldsMemoryBuffer() const { return memory_ != nullptr; }
  bool HoldsByteArray() const { return byteArray_ != nullptr; }

 private:
  int OpenSwapFile(const char16_t* method, const std::u16string& path, uint32_t access, uint32_t share,
                   uint32_t disposition, bool deleteOnClose);
  void CloseSwapFile();

  ILockBytes* byteArray_ = nullptr;
  MemoryBuffer* memory_ = nullptr;
  void* swapFile_ = nullptr;
  uint64_t size_ = 0;
  std::set<std::u16string> issuedPaths_;
};
