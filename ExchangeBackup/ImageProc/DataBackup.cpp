#include "ExchangeBackup/ImageProc/DataBackup.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ImageLog.h"

using vq::ErrorCode;

CDataBackup::CDataBackup(CDataFactory* codec) : m_codec(codec) {
  m_encode.event.Create(1);
  m_write.event.Create(1);
}

CDataBackup::~CDataBackup() { DrainQueues(); }

// Takes over the caller's reference: a closed queue releases the buffer without reporting it.
// Queues close after an error is latched, so the producer learns of it from GetError.
void CDataBackup::Enqueue(Queue& queue, CFbBuffer* buffer) {
  CritSecGuard guard(&queue.lock);
  if (queue.accepting) {
    queue.buffers.push_back(buffer);
    queue.event.Set();
  } else {
    buffer->Release();
  }
}

// Sets the event once for the whole batch, which is enough because the consumer empties the queue
// on each wake-up.
void CDataBackup::EnqueueAll(Queue& queue, const std::vector<CFbBuffer*>& buffers) {
  CritSecGuard guard(&queue.lock);
  for (CFbBuffer* buffer : buffers) {
    if (queue.accepting) {
      queue.buffers.push_back(buffer);
    } else {
      buffer->Release();
    }
  }
  if (queue.accepting) queue.event.Set();
}

CFbBuffer* CDataBackup::Dequeue(Queue& queue) {
  CritSecGuard guard(&queue.lock);
  if (queue.buffers.empty()) return nullptr;
  CFbBuffer* buffer = queue.buffers.front();
  queue.buffers.pop_front();
  return buffer;
}

ErrorCode CDataBackup::Hand(uint8_t** chunk, uint32_t length, void* tag, std::atomic<uint32_t>* inFlight) {
  ErrorCode rc;
  if (chunk == nullptr || *chunk == nullptr || length == 0 || length > CFbBuffer::kCapacity || tag == nullptr) {
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  }
  rc = GetError();
  VQ_RETURN_IF_FAILED(rc);
  if (!HasRoom()) {
    WaitForRoom();
    // The wait also ends on an error, so the latch is read again before a buffer is taken.
    rc = GetError();
    VQ_RETURN_IF_FAILED(rc);
  }
  CFbBuffer* buffer = nullptr;
  rc = Get(&buffer, 1);
  VQ_RETURN_IF_FAILED(rc);
  if (buffer == nullptr) return VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory);
  buffer->SetTag(tag);
  buffer->SetLength(length);
  buffer->SetPlainLength(length);
  if (inFlight != nullptr) {
    // Raised before the buffer is queued, so that the block is counted before another thread can
    // finish it.
    inFlight->fetch_add(1, std::memory_order_relaxed);
    buffer->SetInFlight(inFlight);
  }
  buffer->TradeData(chunk);
  // Added before Enqueue, or the write thread could subtract a block that has not been counted
  // yet.
  m_queuedBytes.fetch_add(length);
  m_queuedBlocks.fetch_add(1);
  // Without compression and encryption the encoder would pass the block on
  // unchanged: it goes to the write thread directly (the same order, so the
  // same image).
  const bool encode = m_codec->IsCompressOn() || m_codec->IsEncryptOn();
  Enqueue(encode ? m_encode : m_write, buffer);
  return 0;
}

ErrorCode CDataBackup::GetError() {
  CritSecGuard guard(&m_errorLock);
  return m_error;
}

void CDataBackup::SetError(ErrorCode code) {
  {
    // This lock is left before WakeProducer takes m_roomLock: a waiting producer takes m_errorLock
    // while it holds m_roomLock, and nesting them the other way round could deadlock.
    CritSecGuard guard(&m_errorLock);
    m_error = code;
  }
  // Comes after the latch, so a producer whose buffer is refused by a closed queue finds the error
  // on its next call.
  DrainQueues();
  WakeProducer();
}

bool CDataBackup::HasRoom() const {
  return m_queuedBytes.load() < kQueuedBytes && m_queuedBlocks.load() < kQueuedBlocks;
}

// Resuming at half the limits, not just below them, spares a sleeping producer a wake-up for each
// written block. Both counters must have fallen that far.
bool CDataBackup::AtResumeMark() const {
  return m_queuedBytes.load() <= kQueuedBytes / 2 && m_queuedBlocks.load() <= kQueuedBlocks / 2;
}

void CDataBackup::WaitForRoom() {
  std::unique_lock<std::mutex> guard(m_roomLock);
  // Raised before the counters are tested. The write thread lowers them first and reads this flag
  // afterwards, so one side always sees the other's change and no wake-up is lost.
  m_roomWanted.store(true);
  // Also ends when an error is latched: SetError wakes it.
  m_room.wait(guard, [this] { return AtResumeMark() || GetError() != 0; });
  m_roomWanted.store(false);
}

void CDataBackup::WakeProducer() {
  // Taken once: a producer that found no room is then inside its wait.
  { std::lock_guard<std::mutex> guard(m_roomLock); }
  m_room.notify_all();
}

void CDataBackup::DrainQueues() {
  for (Queue* queue : {&m_encode, &m_write}) {
    CritSecGuard guard(&queue->lock);
    for (CFbBuffer* buffer : queue->buffers) buffer->Release();
    queue->buffers.clear();
    // Cleared under the same lock as the list, so no buffer can slip in after the emptying. Start
    // opens the queue again.
    queue->accepting = 0;
  }
}

bool CDataBackup::Stopping() {
  CritSecGuard guard(&m_stopLock);
  return m_stop != 0;
}

// Replaces *inOut with the encoded buffer and releases the one before it. On failure *inOut still
// names a live buffer, which the caller must release.
ErrorCode CDataBackup::EncodeBuffer(CFbBuffer** inOut) {
  if (inOut == nullptr || *inOut == nullptr) return VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument);
  CFbBuffer* in = *inOut;
  ErrorCode rc;
  if (m_codec->IsCompressOn()) {
    CFbBuffer* out = nullptr;
    rc = Get(&out, 0);
    if (rc != 0) return rc;
    if (out == nullptr) return VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory);
    uint32_t capacity = CFbBuffer::kCapacity;
    rc = m_codec->Compress(in->Data(), in->Length(), out->Data(), &capacity);
    // A failed compression is not an error: the block goes on uncompressed, as it does when
    // nothing is gained. Of 4096 bytes, a result of 4095 is taken and one of 4096 is not.
    if (rc == 0 && capacity < in->Length()) {
      void* tag = in->Tag();
      out->SetTag(tag);
      out->SetLength(capacity);
      uint8_t* record = static_cast<uint8_t*>(tag);  // the extent record's length field
      // Low byte first: a length of 0x1234 is stored as 34 12 00 00. The tag must therefore point
      // to at least four writable bytes.
      for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(capacity >> (8 * i));
      out->TakeInFlight(in);
      in->Release();
      in = out;
      *inOut = in;
    } else {
      out->Release();
    }
  }
  // Follows compression because encrypted bytes hardly compress.
  if (m_codec->IsEncryptOn()) {
    CFbBuffer* out = nullptr;
    rc = Get(&out, 0);
    if (rc != 0) return rc;
    if (out == nullptr) return VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory);
    // The codec rounds the length up to 16 (zero bytes) and reports it.
    uint32_t length = in->Length();
    rc = m_codec->Encrypt(in->Data(), out->Data(), &length);
    if (rc != 0) {
      out->Release();
      return rc;
    }
    out->SetTag(in->Tag());
    // A block compressed to 100 bytes becomes 112 here, while its record keeps the 100 written
    // above.
    out->SetLength(length);
    out->TakeInFlight(in);
    in->Release();
    *inOut = out;
  }
  return 0;
}

DWORD CDataBackup::CodecThreadProc(void* self) { return static_cast<CDataBackup*>(self)->CodecThread(); }
DWORD CDataBackup::WriteThreadProc(void* self) { return static_cast<CDataBackup*>(self)->WriteThread(); }

DWORD CDataBackup::CodecThread() {
  // Encoded blocks go to the write thread in small batches (and whenever
  // queue 1 runs empty), so that small blocks do not cost a wake-up each.
  std::vector<CFbBuffer*> batch;
  batch.reserve(kHandOverBlocks);
  uint32_t batchBytes = 0;
  auto handOver = [&] {
    if (!batch.empty()) EnqueueAll(m_write, batch);
    batch.clear();
    batchBytes = 0;
  };
  for (;;) {
    m_encode.event.Wait();
    if (Stopping()) return 0;
    for (CFbBuffer* buffer = Dequeue(m_encode); buffer != nullptr; buffer = Dequeue(m_encode)) {
      ErrorCode rc = EncodeBuffer(&buffer);
      if (rc != 0) {
        VQ_IMAGE_LOG(rc);
        // Moves the finished blocks out of the local batch, which would otherwise keep them
        // unreleased; SetError then releases those the write thread has not taken.
        handOver();
        SetError(rc);
        buffer->Release();
        return rc;
      }
      batch.push_back(buffer);
      batchBytes += buffer->Length();
      if (batch.size() >= kHandOverBlocks || batchBytes >= kHandOverBytes) handOver();
    }
    // The queue has run dry, so a partial batch goes out now instead of waiting for blocks that
    // may not come.
    handOver();
  }
}

DWORD CDataBackup::WriteThread() {
  for (;;) {
    m_write.event.Wait();
    if (Stopping()) return 0;
    for (CFbBuffer* buffer = Dequeue(m_write); buffer != nullptr; buffer = Dequeue(m_write)) {
      if (m_target == nullptr) {
        ErrorCode rc = VQ_ERROR(vq::kModuleImage, vq::kErrGeneral);
        VQ_IMAGE_LOG(rc);
        SetError(rc);
        buffer->Release();
        return rc;
      }
      // Read now, because the buffer is given back before the counters go down.
      const uint32_t plainLength = buffer->PlainLength();
      // The buffer itself goes along as the holder of its bytes, so the target can keep them in
      // place after the call returns.
      ErrorCode rc = m_target->WriteHeldBlock(buffer->Tag(), buffer->Data(), buffer->Length(), buffer);
      if (rc != 0) {
        // Latched before the buffer returns: an owner that has waited for
        // every buffer then finds the error.
        VQ_IMAGE_LOG(rc);
        SetError(rc);
        buffer->Release();
        return rc;
      }
      buffer->BlockDone();
      buffer->Release();
      // Lowered only after a successful write. After a failure the counters stay up until Start
      // clears them, and the latched error ends a producer's wait instead.
      m_queuedBytes.fetch_sub(plainLength);
      m_queuedBlocks.fetch_sub(1);
      if (m_roomWanted.load() && AtResumeMark()) WakeProducer();
    }
  }
}

ErrorCode CDataBackup::Start() {
  // Set before the threads start, so if the second one fails, Stop still ends the first.
  m_running = 1;
  m_queuedBytes.store(0);
  m_queuedBlocks.store(0);
  m_encode.event.Reset();
  m_write.event.Reset();
  {
    CritSecGuard guard(&m_stopLock);
    m_stop = 0;
  }
  {
    CritSecGuard guard(&m_errorLock);
    m_error = 0;
  }
  for (Queue* queue : {&m_encode, &m_write}) {
    CritSecGuard guard(&queue->lock);
    queue->accepting = 1;
  }
  CVqThread::Routine routines[2] = {&CDataBackup::CodecThreadProc, &CDataBackup::WriteThreadProc};
  for (CVqThread::Routine routine : routines) {
    std::unique_ptr<CVqThread> thread(new CVqThread());
    if (!thread->Start(routine, this)) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrThreadNotStarted));
    m_threads.push_back(std::move(thread));
  }
  return 0;
}

// Does not flush. A thread finishes the run of blocks it is on, but blocks it finds queued at its
// next wake-up stay unwritten until the destructor releases them, so a caller who needs them
// written must wait for them first.
void CDataBackup::Stop() {
  if (m_running) {
    {
      CritSecGuard guard(&m_stopLock);
      // Set before the events, so that a thread woken by them sees it.
      m_stop = 1;
    }
    m_encode.event.Set();
    m_write.event.Set();
    for (auto& thread : m_threads) thread->Wait(INFINITE);
    m_threads.clear();
  }
  m_running = 0;
}
