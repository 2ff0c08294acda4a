// The fields the lab's index files (MailIndexRecord.h, FolderIndexRecord.h)
// share: the header, 8 bytes of magic and a 4-byte record count, and a
// file's stamp, 8 bytes size, 8 bytes modification time (seconds since
// 1970), 4 bytes its nanoseconds, 8 bytes inode.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/Lab/LeFields.h"
#include "Platform/Lab/MailIndexRecord.h"

namespace vq::lab {

class IndexFileFields {
 public:
  // False when the bytes are no index of this magic or their count cannot be
  // right; in is then past the header.
  static bool ReadHeader(const std::string& bytes, const char (&magic)[8], LeReader* in, uint64_t* count) {
    return bytes.size() >= sizeof(magic) && std::memcmp(bytes.data(), magic, sizeof(magic)) == 0 &&
           in->Skip(sizeof(magic)) && in->Le(4, count) && *count <= in->Left();
  }
  static void WriteHeader(const char (&magic)[8], uint64_t count, LeWriter* out) {
    out->Bytes(magic, sizeof(magic));
    out->Le(count, 4);
  }
  static bool ReadStamp(LeReader* in, FileStamp* stamp) {
    uint64_t size = 0, seconds = 0, nanoseconds = 0, inode = 0;
    if (!in->Le(8, &size) || !in->Le(8, &seconds) || !in->Le(4, &nanoseconds) || !in->Le(8, &inode)) return false;
    stamp->size = size;
    stamp->seconds = static_cast<int64_t>(seconds);
    stamp->nanoseconds = static_cast<uint32_t>(nanoseconds);
    stamp->inode = inode;
    return true;
  }
  static void WriteStamp(const FileStamp& stamp, LeWriter* out) {
    out->Le(stamp.size, 8);
    out->Le(static_cast<uint64_t>(stamp.seconds), 8);
    out->Le(stamp.nanoseconds, 4);
    out->Le(stamp.inode, 8);
  }
};

}  // namespace vq::lab
