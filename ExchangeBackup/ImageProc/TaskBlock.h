// The task block: 4096 bytes built once per backup from the image parameter
// block and written after every volume header of that backup.
// Its place in the file set: docs/image-format.md, section 2.2.
//
//    0  4     "TASK"
//    4  8     CRC-64 of the 4096 bytes computed with this field 0
//   12  160   task name, wide[80]
//  172  2048  szDescription, wide[1024]
// 2220  520   szImageName, wide[260]
// 2740  8     nTaskValue
// 2748  1348  0
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQError.h"

struct ImageParam;

struct TaskBlock {
  static constexpr size_t kSize = 4096;
  static constexpr size_t kOffTag = 0, kOffCrc = 4, kOffTaskName = 12, kOffDescription = 172, kOffImageName = 2220,
                          kOffTaskValue = 2740;

  static uint64_t LoadTaskValue(const uint8_t* block);
  // True when the tag is "TASK" and the CRC-64 matches.
  static bool Check(const uint8_t* block);
};

namespace vq {

// Zeroes the 4096 bytes and fills them from the parameter block: the tag, the
// task name (at most 80 characters), the description (at most 1024), the
// image name (at most 260), the task value and the CRC-64.
ErrorCode BuildTaskBlock(const ImageParam& param, uint8_t* block);

}  // namespace vq
