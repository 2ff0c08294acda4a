// Shared helpers of the image engine II tests: a scratch folder, files read
// back whole, and the Windows form of local paths.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/FbBuffer.h"
#include "Platform/Win32/VirtualMemory.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/TestFiles.h"

namespace vqt {

// Bytes that differ from block to block and position to position.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// A block chunk as a stream holds one: CFbBuffer::kCapacity bytes from the
// page allocator. Fill copies a block in and gives what the pipeline's Hand
// takes; the chunk traded back is the one freed at the end.
class Chunk {
 public:
  Chunk()
      : m_data(static_cast<uint8_t*>(
            VirtualAlloc(nullptr, CFbBuffer::kCapacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~Chunk() {
    if (m_data != nullptr) VirtualFree(m_data, 0, MEM_RELEASE);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  uint8_t** Fill(const void* data, size_t n) {
    std::memcpy(m_data, data, n);
    return &m_data;
  }
  uint8_t** Get() { return &m_data; }

 private:
  uint8_t* m_data;
};

}  // namespace vqt
