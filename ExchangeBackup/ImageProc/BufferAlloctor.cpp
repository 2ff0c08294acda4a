#include "ExchangeBackup/ImageProc/BufferAlloctor.h"

#include <new>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "Platform/Win32/VirtualMemory.h"

using vq::ErrorCode;

CFbBuffer::CFbBuffer(CBufferAlloctor* owner) : m_owner(owner) {
  m_data = static_cast<uint8_t*>(VirtualAlloc(nullptr, kCapacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

CFbBuffer::~CFbBuffer() {
  if (m_data != nullptr) VirtualFree(m_data, 0, MEM_RELEASE);
}

void CFbBuffer::ResetPages() {
  if (m_pagesReset || m_data == nullptr) return;
  VirtualAlloc(m_data, kCapacity, MEM_RESET, PAGE_READWRITE);
  m_pagesReset = true;
}

ErrorCode CFbBuffer::SetTag(void* tag) {
  if (tag == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  m_tag = tag;
  return 0;
}

void CFbBuffer::BlockDone() {
  if (m_inFlight == nullptr) return;
  // Release: the block's record (address, stored length) is written before
  // its table sees the count drop.
  m_inFlight->fetch_sub(1, std::memory_order_release);
  m_inFlight = nullptr;
  // A table's waiter wakes now, also when the bytes stay held a while.
  m_owner->Progress();
}

void CFbBuffer::Release() {
  if (m_holds.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
  BlockDone();
  m_tag = nullptr;
  m_length = 0;
  m_owner->Put(this);
}

CBufferAlloctor::CBufferAlloctor() = default;

void CBufferAlloctor::Progress() {
  {
    std::lock_guard<std::mutex> guard(m_waitLock);
    ++m_returns;
  }
  m_returned.notify_all();
}

uint64_t CBufferAlloctor::ReturnsSoFar() {
  std::lock_guard<std::mutex> guard(m_waitLock);
  return m_returns;
}

void CBufferAlloctor::WaitForReturnAfter(uint64_t seen) {
  std::unique_lock<std::mutex> guard(m_waitLock);
  // Compares the counter instead of relying on the signal alone, so a return that came before the
  // wait began ends it at once.
  m_returned.wait(guard, [&] { return m_returns != seen; });
}

CBufferAlloctor::~CBufferAlloctor() {
  m_free.clear();
  m_all.clear();
}

ErrorCode CBufferAlloctor::Get(CFbBuffer** buffer, uint32_t reserve) {
  if (buffer == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  *buffer = nullptr;
  for (;;) {
    uint64_t seen;
    {
      CritSecGuard guard(&m_lock);
      if (m_free.size() > reserve) {
        // The buffer returned last: its pages are the ones most likely
        // resident and cached.
        *buffer = m_free.back();
        m_free.pop_back();
        if (m_free.size() < m_lowestFree) m_lowestFree = m_free.size();
        (*buffer)->TakenFromPool();
        return 0;
      }
      if (m_all.size() < kMaxBuffers - reserve) {
        CFbBuffer* fresh = new (std::nothrow) CFbBuffer(this);
        if (fresh == nullptr || !fresh->HasData()) {
          delete fresh;
          return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory));
        }
        m_all.push_back(CRefPtr<CFbBuffer>(fresh));
        fresh->TakenFromPool();
        *buffer = fresh;
        return 0;
      }
      seen = ReturnsSoFar();
    }
    WaitForReturnAfter(seen);
  }
}

ErrorCode CBufferAlloctor::Put(CFbBuffer* buffer) {
  if (buffer == nullptr) return 0;
  CritSecGuard guard(&m_lock);
  m_free.push_back(buffer);
  // The free list is taken from its end: the buffers below the lowest it
  // reached since the last look were not needed meanwhile.
  if (++m_returnsSinceLook >= kIdleLook) {
    for (size_t i = 0; i < m_lowestFree; ++i) m_free[i]->ResetPages();
    m_returnsSinceLook = 0;
    m_lowestFree = m_free.size();
  }
  {
    std::lock_guard<std::mutex> wake(m_waitLock);
    ++m_returns;
  }
  m_returned.notify_all();
  return 0;
}

void CBufferAlloctor::WaitAllReturned() {
  for (;;) {
    uint64_t seen;
    {
      CritSecGuard guard(&m_lock);
      // A pool that never made a buffer counts as fully returned.
      if (m_all.empty() || m_free.size() == m_all.size()) return;
      seen = ReturnsSoFar();
    }
    WaitForReturnAfter(seen);
  }
}

uint32_t CBufferAlloctor::TotalCount() {
  CritSecGuard guard(&m_lock);
  return static_cast<uint32_t>(m_all.size());
}

uint32_t CBufferAlloctor::FreeCount() {
  CritSecGuard guard(&m_lock);
  return static_cast<uint32_t>(m_free.size());
}
