// The pool of block buffers under the pipeline: at most 256 buffers of
// 0x50000 bytes, created on demand and kept (and reused) for the life of the
// pool. Get hands out a free buffer, creates one while there are fewer than
// the bound, or waits for one to come back. Free buffers that no taker
// needed over kIdleLook returns give their pages back to the system until
// they are taken again: a moment of many blocks in flight leaves no lasting
// footprint.
//
// `reserve` keeps buffers back for the encoder thread: the block producer
// asks with reserve 1, so it never takes the last free buffer and never
// creates the 256th, and the encoder (reserve 0) can always finish a block
// already in flight.
//
// Every return wakes every waiting taker: the producer and the encoder may
// wait at the same time, and a wake-up that reached only the producer (which
// may not take the last free buffer) would leave the encoder waiting beside a
// free buffer.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include "ExchangeBackup/ImageProc/CritSecLock.h"
#include "ExchangeBackup/ImageProc/FbBuffer.h"

class CBufferAlloctor {
 public:
  static constexpr uint32_t kMaxBuffers = 256;
  static constexpr uint32_t kIdleLook = 512;

  CBufferAlloctor();
  ~CBufferAlloctor();
  CBufferAlloctor(const CBufferAlloctor&) = delete;
  CBufferAlloctor& operator=(const CBufferAlloctor&) = delete;

  // Kind 9 for a null out pointer; kind 8 (null buffer) when a new buffer
  // cannot be allocated.
  vq::ErrorCode Get(CFbBuffer** buffer, uint32_t reserve);
  // Back to the free list; null is ignored.
  vq::ErrorCode Put(CFbBuffer* buffer);
  // Returns when every buffer ever made is free again.
  void WaitAllReturned();
  // Wakes the waiters as a return does (a block's table count dropped).
  void Progress();
  // Returns when `done` (tested after each return of a buffer or drop of a
  // table count) holds.
  template <typename Done>
  void WaitUntil(Done done) {
    for (;;) {
      const uint64_t seen = ReturnsSoFar();
      if (done()) return;
      WaitForReturnAfter(seen);
    }
  }

  uint32_t TotalCount();
  uint32_t FreeCount();

 private:
  std::list<CRefPtr<CFbBuffer>> m_all;
  std::vector<CFbBuffer*> m_free;  // taken from the end
  size_t m_lowestFree = 0;         // the fewest free since the last look
  uint32_t m_returnsSinceLook = 0;
  CritSecLock m_lock;
  // Returns so far, under m_waitLock (taken inside m_lock, never the other way).
  std::mutex m_waitLock;
  std::condition_variable m_returned;
  uint64_t m_returns = 0;

  uint64_t ReturnsSoFar();
  void WaitForReturnAfter(uint64_t seen);
};
