// The process-wide CRC-64 worker: folds the bytes written to a volume into
// that volume's running CRC-64 on a background thread, so the volume writer
// does not pay for the CRC. Pipeline blocks are read where they are, held
// until folded (AddHeld); other writes are copied (Add).
//
// The volume file binds the worker to its CRC field (Start), hands it every
// successful write and collects the value (Finish) when the volume is full
// (stop flag 0) or the image is finished (stop flag 1, which ends the thread
// after the blocks before it). At most 32 blocks wait at a time; a write
// waits for room. The stored value is the CRC-64 of exactly the bytes added
// between Start and Finish, in order.
//
// The worker folds far faster than volumes are written, so it is idle most of
// the time. Waking it for every block would cost the writer a system call per
// block: instead it is woken when 8 blocks wait or when it sleeps for good;
// after its queue runs dry it first naps (2 ms), taking what came meanwhile,
// and only a nap without news puts it to sleep. Finish and every wait for the
// worker wake it at once.
//
// One image after another in the same process: Start after a stop starts a
// new thread. A write whose copy cannot be made is folded on the caller's
// thread once the worker is idle, so no byte is left out.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "ExchangeBackup/ImageProc/CritSecLock.h"
#include "ExchangeBackup/ImageProc/EventHandle.h"
#include "ExchangeBackup/ImageProc/HeldBytes.h"
#include "Platform/Win32/Thread.h"

// A handle to one reference-counted share of written bytes: a heap copy, or
// bytes held in place (a pipeline buffer) until the last handle lets them go.
// An empty handle is the queue's stop marker.
class CSharedBlock {
 public:
  CSharedBlock() = default;
  // Copies the bytes (nothing for null data, size 0 or no memory).
  CSharedBlock(const void* data, uint32_t size);
  // Shares the bytes where they are, holding `held` (nothing for null data,
  // size 0 or no memory, and then nothing is held).
  CSharedBlock(const uint8_t* data, uint32_t size, IHeldBytes* held);
  CSharedBlock(const CSharedBlock& other);
  CSharedBlock& operator=(const CSharedBlock& other);
  ~CSharedBlock() { Release(); }

  bool IsEmpty() const { return m_copy == nullptr; }
  const uint8_t* Data() const;
  uint32_t Size() const;
  void Release();

 private:
  struct Copy;
  Copy* m_copy = nullptr;
};

class CCrcBlockQueue {
 public:
  static constexpr size_t kMaxPending = 32;
  // Pending blocks that wake a napping worker.
  static constexpr size_t kWakeBatch = 8;
  static constexpr DWORD kNapMs = 2;

  CCrcBlockQueue();
  // Appends (waiting while 32 are pending) and wakes the worker when it
  // sleeps, when 8 are pending or for the stop marker; a block is dropped
  // once the queue no longer accepts; the stop marker closes it.
  bool Push(const CSharedBlock& block);
  // Waits for an item (napping first, see above), moves it to the
  // in-progress list and hands it out.
  bool Pop(CSharedBlock* out);
  // Wakes the worker now (someone waits for the queue to empty).
  void Wake() { m_itemAvailable.Set(); }
  // The in-progress block is done.
  void Done();
  bool IsIdle();
  bool IsAccepting();
  // Opens the queue again after a stop.
  void Reopen();
  // Waits up to `ms` for the queue to become idle.
  void WaitIdle(DWORD ms);

 private:
  std::list<CSharedBlock> m_pending;
  std::list<CSharedBlock> m_inProgress;
  CritSecLock m_lock;
  CEventHandle m_itemAvailable;
  CEventHandle m_spaceAvailable;
  CVqEvent m_idle{true, true};
  uint8_t m_accepting = 1;
  bool m_sleeping = false;  // the worker waits without a time-out
};

class CCrcWorker {
 public:
  CCrcWorker();
  // Stops the thread, waiting at most 2000 ms; a thread still running then
  // keeps its queue (it is never freed under it).
  ~CCrcWorker();
  CCrcWorker(const CCrcWorker&) = delete;
  CCrcWorker& operator=(const CCrcWorker&) = delete;

  // Binds the 8-byte CRC field (little-endian) of a volume and starts the
  // running CRC at all ones; starts the thread when none runs.
  void Start(uint8_t* field);
  void Add(const void* data, uint32_t size);
  // The same for bytes that stay in place while held: the worker folds them
  // without a copy and lets them go afterwards.
  void AddHeld(const uint8_t* data, uint32_t size, IHeldBytes* held);
  // Null when it finished this field (stored, unbound), else non-null and
  // nothing done.
  const void* Finish(uint8_t* field, int stop);

  bool ThreadRunning();

 private:
  // What the thread touches: kept on the heap so that it can outlive the
  // worker when the thread does not end in time.
  struct Shared {
    CCrcBlockQueue queue;
    uint64_t crc = ~0ull;  // written by the thread, or by the caller when it is idle
  };
  static DWORD ThreadProc(void* shared);

  uint8_t* m_bound = nullptr;
  std::unique_ptr<Shared> m_shared;
  std::unique_ptr<CVqThread> m_thread;
  bool m_threadEnding = false;  // a stop marker was queued
};

// The worker of the process.
CCrcWorker& TheCrcWorker();

namespace vqtest {
// The next `count` block copies fail as if memory ran out.
void FailCrcBlockCopies(int count);
}  // namespace vqtest
