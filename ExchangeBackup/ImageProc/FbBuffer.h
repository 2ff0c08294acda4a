// A pooled block buffer of the pipeline: 0x50000 bytes from the page
// allocator, the record of the block in flight (its tag) and the bytes used.
// A buffer is either free in its pool or held by exactly one user; Release
// hands it back.
#pragma once

#include <cstdint>

#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/VQError.h"

class CBufferAlloctor;

class CFbBuffer : public CRefCount {
 public:
  static constexpr uint32_t kCapacity = 0x50000;

  explicit CFbBuffer(CBufferAlloctor* owner);
  ~CFbBuffer() override;

  // Kind 9 (logged) for a null tag, which leaves the tag unchanged.
  vq::ErrorCode SetTag(void* tag);
  // Clears tag and length and returns the buffer to its pool.
  void Release();

  bool HasData() const { return m_data != nullptr; }
  void* Tag() const { return m_tag; }
  uint32_t Length() const { return m_length; }
  void SetLength(uint32_t length) { m_length = length; }
  uint8_t* Data() const { return m_data; }

 private:
  void* m_tag = nullptr;
  uint32_t m_length = 0;
  uint8_t* m_data;
  CBufferAlloctor* m_owner;
};
