// The host's filter block: the argument of AddFilter, naming what a task
// selects.
//
// Layout (little-endian):
//   0   4  0 (reserved)
//   4   4  header size; at least 56
//   8   4  total size of the block; greater than the header size
//   12  4  number of filter items
//   16  4  0 (reserved)
//   20  4  size of an extra part after the block (copied only on request)
//   24  .. 0 up to the header size
//   then the items, one after the other from the header size on, each a
//   filter item record of 2988 bytes:
//     0  4     0 (reserved)
//     4  2984  the item's path, UTF-16 with terminator, '\' or '/' between
//              levels; "*" selects everything
// The plug-in reads the items only through the matcher of the Pelvra module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExchangeBackup/VQError.h"

struct FilterBlock {
  enum : size_t {
    kHeaderSize = 4,
    kTotalSize = 8,
    kItemCount = 12,
    kExtraSize = 20,
    kMinHeaderSize = 56,
  };
};

struct FilterItemRecord {
  enum : size_t {
    kPath = 4,
    kSize = 2988,
    kPathChars = (kSize - kPath) / 2,
  };
};

// Refuses, with kind 0x245, a null block, a header size below 56 and a total
// size not above the header size.
vq::ErrorCode CheckFilterBlock(const void* block);
