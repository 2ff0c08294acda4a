// File kind 1: the volume writer's file. Writes gather in a write-behind
// cache of 4 MiB (or of one second of data when a write-rate limit below
// 4 MiB/s is set) and, apart from the block-sized writes below, reach the
// disk a whole cache at a time; a rate limit
// only ever delays such a full-cache write. Read and Seek do nothing; the
// size is the file's plus the cache fill.
//
// The file is opened in mode 1 (open or create, content kept, unbuffered).
// When bytes were written since Open, Close sets the end of the file after
// them, so a volume written over a longer leftover file keeps no stale tail.
// A cache file destroyed without Close loses the bytes still in its cache.
// On a local file without a rate limit, a write of at least 64 KiB that fits
// in the cache sends the cache out at once and its own whole sectors straight
// from the caller's buffer after it; the rest of its last sector stays cached.
// The cache is for the small writes between blocks: copying a block into it
// buys nothing. A cloud file keeps getting whole caches.
// After a failed cache write the cache keeps only the bytes that did not reach
// the file, so a Flush or Close that is tried again writes each byte once.
#pragma once

#include "ExchangeBackup/ImageProc/CommonFile.h"
#include "ExchangeBackup/ImageProc/QfFile.h"

class CQfCacheFile : public CQfFile {
 public:
  static constexpr uint32_t kDefaultCacheSize = 0x400000;
  static constexpr uint32_t kDirectBytes = 0x10000;

  // `rate` in bytes per second, 0 = no limit.
  CQfCacheFile(uint32_t rate, PFN_IMAGE_CALLBACK callback, void* context);
  ~CQfCacheFile() override;

  vq::ErrorCode Open(const char16_t* path) override;
  vq::ErrorCode Read(void*, DWORD, DWORD*) override { return 0; }
  vq::ErrorCode Write(const void* buffer, DWORD length, DWORD* written) override;
  vq::ErrorCode Seek(DWORD, LONG, DWORD) override { return 0; }
  vq::ErrorCode Flush() override;
  vq::ErrorCode Close() override;
  uint64_t GetSize() override;
  vq::ErrorCode SetEnd() override { return 0; }

  uint32_t CacheSize() const { return m_cacheSize; }
  uint32_t CacheFill() const { return m_fill; }
  uint32_t RateLimit() const { return m_rate; }

 private:
  void Throttle();
  // Writes the call's whole sectors past the cache; false (nothing done)
  // when too few of them would.
  bool WriteDirect(const void* buffer, DWORD length, DWORD* written, vq::ErrorCode* rc);
  // Writes the cache fill to the file. On failure the cache keeps what did
  // not reach the file; for a Write call that began with `startFill` cached
  // bytes and sent no cache yet (`flushedInCall` false), less the call's own
  // bytes.
  vq::ErrorCode SendCache(uint32_t startFill, bool flushedInCall);
  // The first `bytes` of the cache reached the file before a failure.
  void DropWritten(uint32_t bytes);

  CCommonFile m_file;
  uint8_t* m_cache = nullptr;
  uint32_t m_cacheSize;
  uint32_t m_fill = 0;
  uint32_t m_rate;  // all ones: none
  uint32_t m_openTick = 0;
  uint64_t m_writtenSinceOpen = 0;  // bytes sent since Open, for the rate limit
  bool m_wroteSinceOpen = false;    // anything reached the file since Open
};
