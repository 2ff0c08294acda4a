// A pooled block buffer of the pipeline: 0x50000 bytes from the page
// allocator, the record of the block in flight (its tag) and the bytes used.
// A buffer is either free in its pool or held by one user; Release hands it
// back. After the write thread has written a block, the CRC-64 worker may
// read the same bytes: it holds the buffer (HoldBytes) and the buffer returns
// to its pool when the last holder lets it go.
//
// A block may also carry the in-flight count of its extent table: the count
// is taken down once (BlockDone) when the block's address is in its record,
// or when the block is dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "ExchangeBackup/ImageProc/HeldBytes.h"
#include "ExchangeBackup/ImageProc/RefCount.h"
#include "ExchangeBackup/VQError.h"

class CBufferAlloctor;

class CFbBuffer : public CRefCount, public IHeldBytes {
 public:
  static constexpr uint32_t kCapacity = 0x50000;

  explicit CFbBuffer(CBufferAlloctor* owner);
  ~CFbBuffer() override;

  // Kind 9 (logged) for a null tag, which leaves the tag unchanged.
  vq::ErrorCode SetTag(void* tag);
  // Lets go of one hold; the last clears tag and length, ends the block's
  // in-flight count if still carried, and returns the buffer to its pool.
  void Release();
  // Called by the pool when it hands the buffer out.
  void TakenFromPool() {
    m_holds.store(1, std::memory_order_relaxed);
    m_pagesReset = false;
  }
  // Called by the pool for a buffer long unused: its pages leave the
  // resident set (once), their bytes no longer kept; writes bring them back.
  void ResetPages();

  void SetInFlight(std::atomic<uint32_t>* count) { m_inFlight = count; }
  // Moves the in-flight count and the plain length of `other` (whose block
  // this buffer now carries) to this buffer.
  void TakeInFlight(CFbBuffer* other) {
    m_inFlight = other->m_inFlight;
    other->m_inFlight = nullptr;
    m_plainLength = other->m_plainLength;
  }
  // Takes the block off its table's in-flight count (once).
  void BlockDone();

  void HoldBytes() override { m_holds.fetch_add(1, std::memory_order_relaxed); }
  void DropBytes() override { Release(); }

  bool HasData() const { return m_data != nullptr; }
  void* Tag() const { return m_tag; }
  uint32_t Length() const { return m_length; }
  void SetLength(uint32_t length) { m_length = length; }
  // The block's length as the producer gave it, before any encoding.
  uint32_t PlainLength() const { return m_plainLength; }
  void SetPlainLength(uint32_t length) { m_plainLength = length; }
  uint8_t* Data() const { return m_data; }
  // Trades this buffer's memory for `*chunk`, another kCapacity-byte chunk
  // from the page allocator (a block handed over without a copy).
  void TradeData(uint8_t** chunk) {
    uint8_t* mine = m_data;
    m_data = *chunk;
    *chunk = mine;
  }

 private:
  void* m_tag = nullptr;
  uint32_t m_length = 0;
  uint32_t m_plainLength = 0;
  std::atomic<uint32_t>* m_inFlight = nullptr;
  std::atomic<int32_t> m_holds{0};
  bool m_pagesReset = false;
  uint8_t* m_data;
  CBufferAlloctor* m_owner;
};
