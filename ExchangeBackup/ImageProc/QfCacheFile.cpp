#include "ExchangeBackup/ImageProc/QfCacheFile.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "ExchangeBackup/ImageProc/QfFile.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/VirtualMemory.h"

using vq::ErrorCode;

CQfCacheFile::CQfCacheFile(uint32_t rate, PFN_IMAGE_CALLBACK callback, void* context)
    : m_file(callback, context),
      m_cacheSize(rate != 0 && rate < kDefaultCacheSize ? rate : kDefaultCacheSize),
      m_rate(rate != 0 ? rate : 0xFFFFFFFFu) {
  m_cache = vq::AllocateFileCache(m_cacheSize);
}

CQfCacheFile::~CQfCacheFile() {
  vq::FreeFileCache(&m_cache);
  m_file.Close();
}

ErrorCode CQfCacheFile::Open(const char16_t* path) {
  m_openTick = GetTickCount();
  m_writtenSinceOpen = 0;
  m_wroteSinceOpen = false;
  return m_file.Open(path, 1);
}

// Holds a full-cache write back while the bytes since Open run ahead of the limit.
void CQfCacheFile::Throttle() {
  if (m_rate == 0xFFFFFFFFu) return;
  uint64_t elapsed = (GetTickCount() - m_openTick) / 1000u;
  if (elapsed == 0) elapsed = 1;
  while (m_writtenSinceOpen / elapsed > m_rate) {
    Sleep(500);
    elapsed = (GetTickCount() - m_openTick) / 1000u + 1;
  }
}

ErrorCode CQfCacheFile::Write(const void* buffer, DWORD length, DWORD* written) {
  if (buffer == nullptr || length == 0 || m_cache == nullptr) {
    return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  }
  if (written != nullptr) *written = 0;
  if (length >= kDirectBytes && m_rate == 0xFFFFFFFFu && !m_file.IsCloud()) {
    ErrorCode rc = 0;
    if (WriteDirect(buffer, length, written, &rc)) return rc;
  }
  const uint32_t startFill = m_fill;
  bool flushedInCall = false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  while (done < length) {
    if (m_fill < m_cacheSize) {
      uint32_t n = m_cacheSize - m_fill;
      if (n > length - done) n = length - done;
      std::memcpy(m_cache + m_fill, in + done, n);
      m_fill += n;
      done += n;
      if (written != nullptr) *written = done;
    }
    if (m_fill == m_cacheSize) {
      Throttle();
      ErrorCode rc = SendCache(startFill, flushedInCall);
      VQ_RETURN_IF_FAILED(rc);
      flushedInCall = true;
    }
  }
  return 0;
}

ErrorCode CQfCacheFile::SendCache(uint32_t startFill, bool flushedInCall) {
  DWORD out = 0;
  ErrorCode rc = m_file.Write(m_cache, m_fill, &out);
  if (rc != 0) {
    // The call's bytes are not taken; what reached the file before the
    // failure leaves the cache. Once a cache of this call went out, the
    // cache holds only this call's bytes and keeps them.
    if (!flushedInCall) {
      m_fill = startFill;
      DropWritten(out < startFill ? out : startFill);
    } else {
      DropWritten(out);
    }
    return VQ_IMAGE_FAIL(rc);
  }
  m_writtenSinceOpen += out;
  m_wroteSinceOpen = true;
  m_fill = 0;
  return 0;
}

// The head of the call completes the cache's last sector and the cache goes
// out; the whole sectors after it go from the caller's buffer; the rest stays
// in the cache. The file receives the bytes in the order they were written,
// a whole number of sectors at a time.
bool CQfCacheFile::WriteDirect(const void* buffer, DWORD length, DWORD* written, ErrorCode* rc) {
  const uint32_t head = (VQ_SECTOR_SIZE - m_fill % VQ_SECTOR_SIZE) % VQ_SECTOR_SIZE;
  if (head > length || m_fill + head > m_cacheSize) return false;
  const uint32_t body = (length - head) / VQ_SECTOR_SIZE * VQ_SECTOR_SIZE;
  if (body < kDirectBytes || length - head > m_cacheSize) return false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  const uint32_t startFill = m_fill;
  std::memcpy(m_cache + m_fill, in, head);
  m_fill += head;
  if (m_fill > 0) {
    *rc = SendCache(startFill, false);
    if (*rc != 0) return true;
  }
  DWORD out = 0;
  *rc = m_file.Write(in + head, body, &out);
  if (out != 0) m_wroteSinceOpen = true;
  // After a failure the cache keeps the call's bytes that did not reach the
  // file, so a later Flush writes each byte once.
  const uint32_t keep = length - head - out;
  std::memcpy(m_cache, in + head + out, keep);
  m_fill = keep;
  if (written != nullptr) *written = length;
  if (*rc != 0) *rc = VQ_IMAGE_FAIL(*rc);
  return true;
}

void CQfCacheFile::DropWritten(uint32_t bytes) {
  if (bytes == 0) return;
  if (bytes > m_fill) bytes = m_fill;
  std::memmove(m_cache, m_cache + bytes, m_fill - bytes);
  m_fill -= bytes;
  m_wroteSinceOpen = true;
}

ErrorCode CQfCacheFile::Flush() {
  if (m_fill == 0) return 0;
  if (m_cache == nullptr) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrGeneral));
  // The cache keeps what did not reach the file, so a later Flush writes
  // each byte once.
  return SendCache(m_fill, true);
}

ErrorCode CQfCacheFile::Close() {
  ErrorCode rc = Flush();
  VQ_RETURN_IF_FAILED(rc);
  if (m_wroteSinceOpen) {
    rc = m_file.SetEnd();
    VQ_RETURN_IF_FAILED(rc);
  }
  m_wroteSinceOpen = false;
  return m_file.Close();
}

uint64_t CQfCacheFile::GetSize() {
  uint64_t size = m_file.GetSize();
  if (size == ~0ull) return size;
  return size + m_fill;
}
