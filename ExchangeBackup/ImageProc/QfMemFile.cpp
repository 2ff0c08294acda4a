/*
 * Holds a file's content in a vector of separately allocated blocks, where byte p lies in block p
 * / kBlockSize at offset p % kBlockSize. Write adds blocks as the position reaches them and raises
 * m_size; Read stops at m_size, and Seek keeps the position within it. Close frees the blocks and
 * leaves an empty file that can be written again.
 */
#include "ExchangeBackup/ImageProc/QfMemFile.h"

#include <cstring>

#include "ExchangeBackup/ImageProc/ImageLog.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/VirtualMemory.h"

using vq::ErrorCode;

// In a destructor the call resolves to this class's Close; after an earlier Close the block list
// is empty, so nothing is freed twice.
CQfMemFile::~CQfMemFile() { Close(); }

ErrorCode CQfMemFile::Write(const void* buffer, DWORD length, DWORD* written) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (written != nullptr) *written = 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  while (done < length) {
    uint64_t index = m_position / kBlockSize;
    uint32_t offset = static_cast<uint32_t>(m_position % kBlockSize);
    while (m_blocks.size() <= index) {
      void* block = VirtualAlloc(nullptr, kBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
      if (block == nullptr) {
        // Bytes already copied stay part of the file, and `*written` tells how many they are.
        if (m_position > m_size) m_size = m_position;
        return VQ_IMAGE_FAIL_SYSTEM(VQ_ERROR(vq::kModuleImage, vq::kErrOutOfMemory), GetLastError());
      }
      m_blocks.push_back(static_cast<uint8_t*>(block));
    }
    // Ends each copy at the block's edge: 0x20 bytes at position 0x7FFF0 put 0x10 in block 0 and
    // 0x10 at the start of block 1.
    uint32_t n = kBlockSize - offset;
    if (n > length - done) n = length - done;
    std::memcpy(m_blocks[index] + offset, in + done, n);
    done += n;
    m_position += n;
    if (written != nullptr) *written = done;
  }
  if (m_position > m_size) m_size = m_position;
  return 0;
}

ErrorCode CQfMemFile::Read(void* buffer, DWORD length, DWORD* read) {
  if (buffer == nullptr || length == 0) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  if (read != nullptr) *read = 0;
  // At the end of the file this is 0 and Read succeeds with `*read` 0, so callers must look at the
  // count.
  uint64_t available = m_position < m_size ? m_size - m_position : 0;
  DWORD want = available < length ? static_cast<DWORD>(available) : length;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  DWORD done = 0;
  while (done < want) {
    uint64_t index = m_position / kBlockSize;
    uint32_t offset = static_cast<uint32_t>(m_position % kBlockSize);
    if (index >= m_blocks.size()) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
    uint32_t n = kBlockSize - offset;
    if (n > want - done) n = want - done;
    std::memcpy(out + done, m_blocks[index] + offset, n);
    done += n;
    m_position += n;
    if (read != nullptr) *read = done;
  }
  return 0;
}

ErrorCode CQfMemFile::Seek(DWORD offsetLow, LONG offsetHigh, DWORD method) {
  int64_t offset = vq::SeekOffsetOf(offsetLow, offsetHigh);
  int64_t base;
  switch (method) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(m_position); break;
    case 2: base = static_cast<int64_t>(m_size); break;
    default: base = 0; offset = 0; break;
  }
  // Computed without overflow: the target must lie in [0, size].
  bool before = offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > static_cast<uint64_t>(base);
  // base does not exceed m_size, so the subtraction cannot wrap. With size 100 and method 2,
  // offset -30 gives position 70, while +1 is refused and leaves the position unchanged.
  bool beyond = offset > 0 && static_cast<uint64_t>(offset) > m_size - static_cast<uint64_t>(base);
  if (before || beyond) return VQ_IMAGE_FAIL(VQ_ERROR(vq::kModuleImage, vq::kErrBadArgument));
  m_position = static_cast<uint64_t>(base + offset);
  return 0;
}

ErrorCode CQfMemFile::Close() {
  for (uint8_t* block : m_blocks) VirtualFree(block, 0, MEM_RELEASE);
  m_blocks.clear();
  m_position = 0;
  m_size = 0;
  return 0;
}
