// Shared helpers of the image engine II tests: a scratch folder, files read
// back whole, and the Windows form of local paths.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Win32/WideText.h"
#include "tests/imageprimitives/TestFiles.h"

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

}  // namespace vqt
