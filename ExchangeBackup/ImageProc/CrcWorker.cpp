/*
 * Folds blocks of bytes, in the order they are added, into one running CRC-64 on a background
 * thread. CCrcWorker wraps the bytes in a reference-counted CSharedBlock and pushes it onto
 * CCrcBlockQueue; ThreadProc pops it, folds it and reports Done. The register has no lock of its
 * own: an idle queue tells the caller that the thread has finished with it. Start binds a field,
 * and Finish waits for the queue to empty before it stores the value there.
 */
#include "ExchangeBackup/ImageProc/CrcWorker.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Crc64.h"

namespace {

std::atomic<int> g_failCopies{0};

}  // namespace

// --- CSharedBlock ----------------------------------------------------------

// One allocation: count, size, where the bytes are and who holds them, then
// the bytes of a copy.
struct CSharedBlock::Copy {
  std::atomic<int32_t> refs;
  uint32_t size;
  const uint8_t* data;
  // Null for a copy, whose bytes follow this header; otherwise the last handle calls its
  // DropBytes.
  IHeldBytes* held;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

CSharedBlock::CSharedBlock(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return;
  if (g_failCopies.load() > 0 && g_failCopies.fetch_sub(1) > 0) return;
  void* raw = std::malloc(sizeof(Copy) + size);
  if (raw == nullptr) return;
  Copy* copy = new (raw) Copy();
  copy->refs.store(1);
  copy->size = size;
  copy->data = copy->bytes();
  copy->held = nullptr;
  std::memcpy(copy->bytes(), data, size);
  m_copy = copy;
}

CSharedBlock::CSharedBlock(const uint8_t* data, uint32_t size, IHeldBytes* held) {
  if (data == nullptr || size == 0 || held == nullptr) return;
  if (g_failCopies.load() > 0 && g_failCopies.fetch_sub(1) > 0) return;
  void* raw = std::malloc(sizeof(Copy));
  if (raw == nullptr) return;
  Copy* copy = new (raw) Copy();
  copy->refs.store(1);
  copy->size = size;
  copy->data = data;
  copy->held = held;
  // Held once per allocation, not per handle, and only after the allocation has succeeded, so a
  // failed share leaves nothing to drop.
  held->HoldBytes();
  m_copy = copy;
}

CSharedBlock::CSharedBlock(const CSharedBlock& other) : m_copy(other.m_copy) {
  if (m_copy != nullptr) m_copy->refs.fetch_add(1);
}

CSharedBlock& CSharedBlock::operator=(const CSharedBlock& other) {
  // Two handles to the same allocation already count as two references, so there is nothing to
  // change.
  if (this == &other || m_copy == other.m_copy) return *this;
  if (other.m_copy != nullptr) other.m_copy->refs.fetch_add(1);
  Release();
  m_copy = other.m_copy;
  return *this;
}

const uint8_t* CSharedBlock::Data() const { return m_copy != nullptr ? m_copy->data : nullptr; }
uint32_t CSharedBlock::Size() const { return m_copy != nullptr ? m_copy->size : 0; }

void CSharedBlock::Release() {
  Copy* copy = m_copy;
  m_copy = nullptr;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last handle.
  // m_copy is already null, so the destructor's Release after an explicit one does nothing.
  if (copy != nullptr && copy->refs.fetch_sub(1) == 1) {
    if (copy->held != nullptr) copy->held->DropBytes();
    copy->~Copy();
    std::free(copy);
  }
}

// --- CCrcBlockQueue --------------------------------------------------------

CCrcBlockQueue::CCrcBlockQueue() {
  m_itemAvailable.Create(1);
  m_spaceAvailable.Create(1);
}

// Returns true in every case, also for a block dropped because the queue is closed. The stop
// marker skips the room check, so closing never waits for room.
bool CCrcBlockQueue::Push(const CSharedBlock& block) {
  bool wake = false;
  for (;;) {
    {
      CritSecGuard guard(&m_lock);
      if (!m_accepting) return true;
      if (block.IsEmpty()) {
        m_accepting = 0;
        m_pending.push_back(block);
        m_idle.Reset();
        wake = true;
        break;
      }
      if (m_pending.size() < kMaxPending) {
        m_pending.push_back(block);
        m_idle.Reset();
        // While the worker naps, the 7th pending block sets no event and the 8th does; fewer are
        // found when the nap runs out.
        wake = m_sleeping || m_pending.size() >= kWakeBatch;
        break;
      }
    }
    m_itemAvailable.Set();  // full: the worker must make room
    // Waits outside the guard, since Pop needs the lock to make room. The loop then checks again,
    // as the queue may have closed or filled meanwhile.
    m_spaceAvailable.Wait();
  }
  if (wake) m_itemAvailable.Set();
  return true;
}

bool CCrcBlockQueue::Pop(CSharedBlock* out) {
  bool napped = false;
  for (;;) {
    {
      CritSecGuard guard(&m_lock);
      m_sleeping = false;
      if (!m_pending.empty()) {
        *out = m_pending.front();
        // This second handle keeps the bytes alive and the queue non-idle until Done, although the
        // block has left the pending list.
        m_inProgress.push_back(m_pending.front());
        m_pending.pop_front();
        m_spaceAvailable.Set();
        return true;
      }
      // A nap that brought nothing: sleep until a block wakes the worker.
      // Set under the lock that Push reads it under, so a block pushed from
      // now on sets the event before or during the wait below.
      if (napped) m_sleeping = true;
    }
    if (napped) {
      m_itemAvailable.Wait();
      napped = false;
    } else {
      // On a queue that stays empty, the 2 ms run out, napped becomes true, the list is checked
      // once more under the lock, m_sleeping is set and the next wait has no time-out.
      napped = !m_itemAvailable.WaitFor(kNapMs);
    }
  }
}

void CCrcBlockQueue::Done() {
  CritSecGuard guard(&m_lock);
  // With a single worker the front entry is the block just folded.
  if (!m_inProgress.empty()) m_inProgress.pop_front();
  if (m_pending.empty() && m_inProgress.empty()) m_idle.Set();
}

bool CCrcBlockQueue::IsIdle() {
  CritSecGuard guard(&m_lock);
  return m_pending.empty() && m_inProgress.empty();
}

bool CCrcBlockQueue::IsAccepting() {
  CritSecGuard guard(&m_lock);
  return m_accepting != 0;
}

void CCrcBlockQueue::Reopen() {
  CritSecGuard guard(&m_lock);
  m_accepting = 1;
}

void CCrcBlockQueue::WaitIdle(DWORD ms) { m_idle.Wait(ms); }

// --- CCrcWorker ------------------------------------------------------------

CCrcWorker::CCrcWorker() : m_shared(new Shared()) {}

CCrcWorker::~CCrcWorker() {
  if (!m_thread) return;
  m_shared->queue.Push(CSharedBlock());
  if (m_thread->Wait(2000) != WAIT_OBJECT_0) {
    // The thread may still touch its queue and CRC: both stay in place.
    m_thread.release();
    m_shared.release();
  }
}

DWORD CCrcWorker::ThreadProc(void* shared) {
  Shared* s = static_cast<Shared*>(shared);
  for (;;) {
    CSharedBlock block;
    if (!s->queue.Pop(&block) || block.IsEmpty()) break;
    Crc64Update(block.Data(), block.Size(), 0, &s->crc);
    // Dropped before Done, so once the queue reads idle the thread holds no handle to the bytes.
    block.Release();
    s->queue.Done();
  }
  // Pop put the stop marker on the in-progress list too; without this Done the queue would not
  // become idle again.
  s->queue.Done();
  return 0;
}

bool CCrcWorker::ThreadRunning() { return m_thread && !m_threadEnding; }

void CCrcWorker::Start(uint8_t* field) {
  if (!m_thread || m_threadEnding) {
    if (m_thread) {
      // The old thread must be gone before Reopen: two threads on one queue would both fold into
      // the same register.
      m_thread->Wait(INFINITE);
      m_thread.reset();
    }
    m_shared->queue.Reopen();
    m_threadEnding = false;
    std::unique_ptr<CVqThread> thread(new CVqThread());
    // If the thread does not start, m_thread stays null and Add folds on the caller's thread.
    if (thread->Start(&CCrcWorker::ThreadProc, m_shared.get())) m_thread = std::move(thread);
  }
  m_bound = field;
  m_shared->crc = ~0ull;
}

void CCrcWorker::Add(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return;
  if (!m_thread) {
    Crc64Update(data, size, 0, &m_shared->crc);
    return;
  }
  if (m_threadEnding) return;  // nothing is bound once the thread was told to stop
  CSharedBlock copy(data, size);
  if (!copy.IsEmpty()) {
    m_shared->queue.Push(copy);
    return;
  }
  // No copy: fold here, after the worker has folded what came before.
  m_shared->queue.Wake();
  while (!m_shared->queue.IsIdle()) m_shared->queue.WaitIdle(50);
  Crc64Update(data, size, 0, &m_shared->crc);
}

void CCrcWorker::AddHeld(const uint8_t* data, uint32_t size, IHeldBytes* held) {
  if (data == nullptr || size == 0) return;
  if (!m_thread || m_threadEnding || held == nullptr) {
    Add(data, size);
    return;
  }
  CSharedBlock share(data, size, held);
  if (!share.IsEmpty()) {
    m_shared->queue.Push(share);
    return;
  }
  // Only the small header failed to allocate, so a copy is still tried. After
  // FailCrcBlockCopies(1) that copy succeeds; after 2 it fails as well and Add folds the bytes
  // itself.
  Add(data, size);
}

const void* CCrcWorker::Finish(uint8_t* field, int stop) {
  if (field == nullptr || field != m_bound) return this;
  // Fewer than 8 blocks may be waiting on a napping worker, so it is woken instead of sleeping out
  // its nap.
  m_shared->queue.Wake();
  while (!m_shared->queue.IsIdle()) m_shared->queue.WaitIdle(50);
  vq::StoreU64(field, m_shared->crc);
  m_bound = nullptr;
  m_shared->crc = ~0ull;
  // The value is already stored. The marker is queued without waiting for the thread to end; the
  // next Start or the destructor does that.
  if (stop && m_thread && !m_threadEnding) {
    m_threadEnding = true;
    m_shared->queue.Push(CSharedBlock());
  }
  return nullptr;
}

namespace {
// Built when the module is loaded, stopped when it is unloaded.
CCrcWorker g_crcWorker;
}  // namespace

CCrcWorker& TheCrcWorker() { return g_crcWorker; }

namespace vqtest {
void FailCrcBlockCopies(int count) { g_failCopies.store(count); }
}  // namespace vqtest
