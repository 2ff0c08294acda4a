// The records in which the receive thread hands over what it read from the
// pipe, little-endian:
//
// receive record (dwSize + 141 bytes)     close record (144 bytes)
//   0   error: 0                            0   system error of the failed peek
//   4   dwSourceID: the pipe handle         12  the pipe handle
//   8   128 bytes zero                      other bytes zero
//   136 dwSize: bytes read
//   140 the message, then one zero byte
//
// A handle is kept as its low 32 bits; the records never travel outside the
// process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pipe_record {

constexpr size_t kErrorOffset = 0;
constexpr size_t kSourceOffset = 4;
constexpr size_t kSizeOffset = 136;
constexpr size_t kMessageOffset = 140;
// Bytes of a receive record besides the message: the fields and the final zero.
constexpr size_t kRecvOverhead = 141;

constexpr size_t kCloseErrorOffset = 0;
constexpr size_t kCloseHandleOffset = 12;
constexpr size_t kCloseSize = 144;

}  // namespace pipe_record
