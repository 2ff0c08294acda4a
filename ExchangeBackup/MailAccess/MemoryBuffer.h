// A buffer in one block of committed memory, 1 MiB at first. Setting a size
// above the capacity replaces the block by one of the size plus 1,024 bytes
// (the old content is not kept); writing never grows it.
#pragma once

#include "ExchangeBackup/MailAccess/IMapiBuffer.h"

#include <cstddef>

class MemoryBuffer : public IMapiBuffer {
 public:
  static constexpr uint64_t kInitialCapacity = 1024 * 1024;
  static constexpr uint64_t kGrowthSlack = 1024;

  MemoryBuffer();
  ~MemoryBuffer() override;

  int ReleaseRef() override;
  int SetSize(uint64_t size) override;
  // -1 when there is no block or the size is 0.
  int GetSize(uint64_t* size) override;
  int ReadAt(uint64_t offset, void* data, uint32_t length, uint32_t* count) override;
  int WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* count) override;
  int SetSwapFilePath(const char16_t* path) override;

  bool HasBlock() const { return block_ != nullptr; }
  uint64_t Capacity() const { return capacity_; }
  const void* Block() const { return block_; }

 private:
  uint8_t* block_ = nullptr;
  uint64_t capacity_ = kInitialCapacity;
  uint64_t size_ = 0;
};

// The pool of idle memory buffers (process-wide, created on first use).
class MemoryBufferFactory {
 public:
  static constexpr uint64_t kMemoryLimit = 100ull * 1024 * 1024;

  static MemoryBufferFactory& Instance();

  // Null for sizes of 100 MiB and more (the caller falls back to a swap
  // file) and when memory is short; else the idle buffer of the lowest
  // address, or a new one.
  MemoryBuffer* GetMemoryBuffer(uint64_t size);
  enum PoolResult { kPooled = 0, kPoolFault = -1 };

  // Files the buffer in the pool under its address and clears the pointer;
  // kPooled, or kPoolFault after a fault.
  int ReleaseMemoryBuffer(MemoryBuffer*& buffer);

  size_t IdleCount() const;

 private:
  MemoryBufferFactory() = default;
};
