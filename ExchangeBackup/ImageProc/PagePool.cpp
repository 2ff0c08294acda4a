#include "ExchangeBackup/ImageProc/PagePool.h"

#include "ExchangeBackup/ImageProc/FbBuffer.h"
#include "Platform/Win32/VirtualMemory.h"

CPagePool::CPagePool(size_t chunkBytes, size_t keepFree) : m_chunkBytes(chunkBytes), m_keepFree(keepFree) {
  m_free.reserve(keepFree);
}

CPagePool::~CPagePool() {
  for (void* chunk : m_free) VirtualFree(chunk, 0, MEM_RELEASE);
}

void* CPagePool::Take() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_free.empty()) {
      void* chunk = m_free.back();
      m_free.pop_back();
      return chunk;
    }
  }
  return VirtualAlloc(nullptr, m_chunkBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void CPagePool::Give(void* chunk) {
  if (chunk == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_free.size() < m_keepFree) {
      m_free.push_back(chunk);  // within the capacity reserved at construction
      return;
    }
  }
  VirtualFree(chunk, 0, MEM_RELEASE);
}

size_t CPagePool::FreeCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_free.size();
}

// Both pools live until the process ends: a stream or table released during
// the destruction of other statics still has its pool.
CPagePool& ExtentPagePool() {
  static CPagePool* pool = new CPagePool(4096, 1024);
  return *pool;
}

CPagePool& StreamBufferPool() {
  static CPagePool* pool = new CPagePool(CFbBuffer::kCapacity, 16);
  return *pool;
}
