// One record of the mail index (MailIndex.h), little-endian, as kept in the
// state folder's file "mail-index.bin" after its header:
//   header   8 bytes "VQLABMX1", 4 bytes record count
//   record   4 bytes path length, the path (UTF-8, "<alias>/<path below the
//            mailbox folder>"), 8 bytes file size, 8 bytes modification
//            time of the file (seconds since 1970), 4 bytes its nanoseconds,
//            8 bytes inode, 16 bytes MD5 of the file, 8 bytes the message's
//            modification time (FILETIME; 0: unchanged since the lab first
//            saw it, its delivery time), 4 bytes properties length, the
//            properties (MessageCodec.h; empty when not kept)
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Lab/LabIdentity.h"
#include "Platform/Lab/LabModel.h"

namespace vq::lab {

// What identifies one state of a file: when any of them differs, the file
// has changed.
struct FileStamp {
  uint64_t size = 0;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  uint64_t inode = 0;

  bool operator==(const FileStamp& other) const {
    return size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds && inode == other.inode;
  }

  static FileStamp Of(const struct stat& info) {
    FileStamp stamp;
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    return stamp;
  }
};

// A record as the index read it from its file, less its path: the
// properties a view of the file's bytes, which the index holds while it
// lives (one block for the whole file rather than one per record).
struct KeptMailIndexRecord {
  FileStamp stamp;
  Md5Digest contentHash{};
  FileTime modificationTime = 0;
  std::string_view properties;
};

// What a load found of one message file: what its record is written from,
// small enough to be kept for every message of a large lab. Its path and
// content hash are the message's own.
struct MailIndexRecord {
  // The message to encode the properties from when the index is written (it
  // lives until then), so that a load holds them once, in the model.
  const Message* message = nullptr;
  FileStamp stamp;
  FileTime modificationTime = 0;  // 0: as delivered
  // The delivery time the message's headers gave (0: none, the message's is
  // then its file's).
  FileTime headerDeliveryTime = 0;
  // What the index kept of the file's path, if anything; with asKept, the
  // file is as the index knew it and its record is written back unchanged.
  const KeptMailIndexRecord* kept = nullptr;
  bool asKept = false;
};

constexpr char kMailIndexMagic[8] = {'V', 'Q', 'L', 'A', 'B', 'M', 'X', '1'};

}  // namespace vq::lab
