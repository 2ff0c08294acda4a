// CPagePool: a free list of equal-sized chunks from the system's page
// allocator, shared by every image of the process.
//
// Extent tables take their pages from one pool (4 KB each, so the table of a
// message-sized stream costs one page) and node streams take their block
// buffers from another (of the pipeline's buffer size, so that a filled block
// is traded for a free pipeline buffer instead of copied). A chunk handed back is kept for the
// next taker, up to a bound of free chunks; beyond it, it goes back to the
// system. Chunks are not zeroed: every user writes before it reads.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class CPagePool {
 public:
  CPagePool(size_t chunkBytes, size_t keepFree);
  ~CPagePool();
  CPagePool(const CPagePool&) = delete;
  CPagePool& operator=(const CPagePool&) = delete;

  // A chunk of ChunkBytes(), or null when the system refuses (its error
  // number is left in place for the caller's log line).
  void* Take();
  // Null is ignored.
  void Give(void* chunk);
  size_t ChunkBytes() const { return m_chunkBytes; }
  size_t FreeCount();

 private:
  const size_t m_chunkBytes;
  const size_t m_keepFree;
  std::mutex m_lock;
  std::vector<void*> m_free;
};

// Pages of extent tables: 4096 bytes, 204 extent records each.
CPagePool& ExtentPagePool();
// Block buffers of node streams: CFbBuffer::kCapacity (0x50000) bytes each.
CPagePool& StreamBufferPool();
