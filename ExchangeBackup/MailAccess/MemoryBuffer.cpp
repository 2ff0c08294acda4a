#include "ExchangeBackup/MailAccess/MemoryBuffer.h"

#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "Platform/Win32/VirtualMemory.h"

#include <cstring>
#include <map>

namespace {

constexpr int kLineReleaseMemoryBuffer = 112;

uint8_t* Commit(uint64_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// Idle buffers by address, with the size each had when it was given back.
// The pool and its buffers live until the process ends (buffers given back
// while the process exits still find it).
std::map<MemoryBuffer*, uint64_t>& Pool() {
  static auto* pool = new std::map<MemoryBuffer*, uint64_t>();
  return *pool;
}

}  // namespace

MemoryBuffer::MemoryBuffer() : IMapiBuffer(NoImplementation{}), block_(Commit(kInitialCapacity)) {}

MemoryBuffer::~MemoryBuffer() {
  if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
}

// Only forgets the contents; the object and its block remain for further use.
int MemoryBuffer::ReleaseRef() {
  size_ = 0;
  return 0;
}

int MemoryBuffer::SetSize(uint64_t size) {
  size_ = size;
  if (size <= capacity_) return block_ != nullptr ? kBufferDone : kBufferShort;
  if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
  capacity_ = size + kGrowthSlack;
  block_ = Commit(capacity_);
  return block_ != nullptr ? kBufferDone : kBufferShort;
}

int MemoryBuffer::GetSize(uint64_t* size) {
  if (block_ == nullptr || size_ == 0 || size == nullptr) return kBufferNone;
  *size = size_;
  return 0;
}

int MemoryBuffer::ReadAt(uint64_t offset, void* data, uint32_t length, uint32_t* count) {
  if (block_ == nullptr) return kBufferShort;
  if (offset > size_ || length > size_ - offset || (data == nullptr && length != 0)) return kBufferShort;
  if (length != 0) std::memcpy(data, block_ + offset, length);
  if (count != nullptr) *count = length;
  return 0;
}

int MemoryBuffer::WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* count) {
  if (block_ == nullptr) return kBufferShort;
  if (offset > size_ || length > size_ - offset || (data == nullptr && length != 0)) return kBufferShort;
  if (length != 0) std::memcpy(block_ + offset, data, length);
  if (count != nullptr) *count = length;
  return 0;
}

int MemoryBuffer::SetSwapFilePath(const char16_t*) { return 0; }

// ---------------------------------------------------------------------------

MemoryBufferFactory& MemoryBufferFactory::Instance() {
  static MemoryBufferFactory factory;
  return factory;
}

// The size is only checked against the limit; the buffer is not resized to it.
MemoryBuffer* MemoryBufferFactory::GetMemoryBuffer(uint64_t size) {
  if (size >= kMemoryLimit) return nullptr;
  std::map<MemoryBuffer*, uint64_t>& pool = Pool();
  if (pool.empty()) {
    MemoryBuffer* created = new (std::nothrow) MemoryBuffer();
    if (created != nullptr && !created->HasBlock()) {
      delete created;
      return nullptr;
    }
    return created;
  }
  MemoryBuffer* lowest = pool.begin()->first;
  pool.erase(pool.begin());
  return lowest;
}

int MemoryBufferFactory::ReleaseMemoryBuffer(MemoryBuffer*& buffer) {
  return vq::mail::Guarded<int>(u"MemoryBufferFactory::ReleaseMemoryBuffer", kLineReleaseMemoryBuffer, kPoolFault,
                                [&]() -> int {
                                  if (buffer == nullptr) return kPooled;
                                  uint64_t size = 0;
                                  if (buffer->GetSize(&size) != 0) size = 0;
                                  Pool()[buffer] = size;
                                  buffer = nullptr;
                                  return kPooled;
                                });
}

size_t MemoryBufferFactory::IdleCount() const { return Pool().size(); }
