// The block pipeline of an image: stream blocks are compressed, encrypted and
// written off the caller's thread.
//
//   caller: Hand trades the filled block for a free pooled buffer -> queue 1
//   thread 1 (CodecThread): compress, encrypt          -> queue 2
//   thread 2 (WriteThread): target->WriteBlock (the volume set appends the
//            stored bytes to the current volume and records the address)
//
// The tag of a block is its extent record (20 bytes, little-endian: u32
// length, u64 image address, u64 CRC-64). When compression makes a block
// strictly shorter, thread 1 writes the compressed length into the record's
// first field; the target writes the address.
//
// The producer waits while 8 MiB or 128 of the blocks it gave are not yet
// written, so the buffers in use stay warm in the processor's cache from one
// thread to the next, while a producer that is slow for a moment (between
// two mailboxes) still leaves the encoder blocks to work on; the pool's
// bound of 256 buffers stays the hard limit. Once stopped it resumes when
// the write thread has brought the queue down to half of that: one wake for
// many blocks, not one for each.
//
// A failure in either thread is latched: both queues then refuse blocks (the
// queued ones are dropped and their buffers returned), the failing thread
// ends, and the producer's next Hand returns the code. The next Start clears
// it. Stop does not drain the queues: the owner first waits for every buffer
// to return (WaitAllBuffersReturned), then stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "ExchangeBackup/ImageProc/BufferAlloctor.h"
#include "ExchangeBackup/ImageProc/CritSecLock.h"
#include "ExchangeBackup/ImageProc/EventHandle.h"
#include "Platform/Win32/Thread.h"

class CDataFactory;

// What the pipeline writes its stored blocks to (the volume set).
class IDataBackupTarget {
 public:
  // Appends `length` stored bytes and writes their image address into the
  // record at `tag`.
  virtual vq::ErrorCode WriteBlock(void* tag, const uint8_t* data, uint32_t length) = 0;
  // The same, for bytes that stay in place while held: a target that reads
  // them again later (the volume's CRC-64) holds them instead of copying.
  virtual vq::ErrorCode WriteHeldBlock(void* tag, const uint8_t* data, uint32_t length, IHeldBytes* /*bytes*/) {
    return WriteBlock(tag, data, length);
  }

 protected:
  ~IDataBackupTarget() = default;
};

class CDataBackup : public CBufferAlloctor {
 public:
  // The codec is the image's; it is not owned.
  explicit CDataBackup(CDataFactory* codec);
  ~CDataBackup();

  void SetTarget(IDataBackupTarget* target) { m_target = target; }
  // Kind 0x246 when a thread cannot be started.
  vq::ErrorCode Start();
  void Stop();
  // Queues one block of at most 0x50000 bytes without a copy: `*chunk`
  // (kCapacity bytes from the page allocator, the block in its first
  // `length` bytes) goes into the pipeline, and a free buffer's memory of the
  // same size takes its place. Kind 9 for a null chunk, a zero or too long
  // length or a null tag; the latched error once one is latched. On failure
  // `*chunk` is unchanged.
  // `inFlight` (optional) is the block's table count: one is added when the
  // block is taken, and taken off once its address is written or it is
  // dropped.
  vq::ErrorCode Hand(uint8_t** chunk, uint32_t length, void* tag, std::atomic<uint32_t>* inFlight = nullptr);
  vq::ErrorCode GetError();
  void WaitAllBuffersReturned() { WaitAllReturned(); }
  // After Stop: returns the buffers of blocks still queued (none are written)
  // and closes the queues until the next Start.
  void Discard() { DrainQueues(); }

 private:
  struct Queue {
    std::list<CFbBuffer*> buffers;
    CritSecLock lock;
    CEventHandle event;
    uint32_t accepting = 1;
  };

  static DWORD CodecThreadProc(void* self);
  static DWORD WriteThreadProc(void* self);
  DWORD CodecThread();
  DWORD WriteThread();
  vq::ErrorCode EncodeBuffer(CFbBuffer** buffer);
  void SetError(vq::ErrorCode code);
  void DrainQueues();
  bool Stopping();
  // Appends to the queue when it accepts blocks, else returns the buffer.
  static void Enqueue(Queue& queue, CFbBuffer* buffer);
  static void EnqueueAll(Queue& queue, const std::vector<CFbBuffer*>& buffers);
  // Most blocks and stored bytes the encoder keeps before it hands them on.
  static constexpr size_t kHandOverBlocks = 8;
  static constexpr uint32_t kHandOverBytes = 0x100000;
  // Most block bytes, and most blocks, the producer lets wait for the write
  // thread before it waits itself: enough for the threads to overlap and to
  // ride out a few milliseconds of a slow producer (a message's blocks are
  // small: 32 of them were gone in about a millisecond), few enough that the
  // buffers they pass on are still in the processor's cache and that small
  // blocks leave half of the pool free.
  static constexpr uint32_t kQueuedBytes = 0x800000;
  static constexpr uint32_t kQueuedBlocks = 128;
  static CFbBuffer* Dequeue(Queue& queue);
  bool HasRoom() const;
  bool AtResumeMark() const;
  // The producer's wait for room, and the wake that ends it.
  void WaitForRoom();
  void WakeProducer();

  uint32_t m_running = 0;
  std::list<std::unique_ptr<CVqThread>> m_threads;
  Queue m_encode;  // queue 1
  Queue m_write;   // queue 2
  CritSecLock m_stopLock;
  uint32_t m_stop = 0;
  CritSecLock m_errorLock;
  vq::ErrorCode m_error = 0;
  std::atomic<uint32_t> m_queuedBytes{0};   // taken by Hand, not yet written
  std::atomic<uint32_t> m_queuedBlocks{0};  // the same, counted in blocks
  // Set while the producer waits for room. The counts and this flag are
  // sequentially consistent: the write thread either sees the flag or the
  // producer sees the lowered count.
  std::atomic<bool> m_roomWanted{false};
  std::mutex m_roomLock;
  std::condition_variable m_room;
  CDataFactory* m_codec;
  IDataBackupTarget* m_target = nullptr;
};
