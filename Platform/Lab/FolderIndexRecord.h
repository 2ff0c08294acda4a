// One record of the folder index (FolderIndex.h), little-endian, as kept in
// the state folder's file "folder-index.bin" after its header:
//   header   8 bytes "VQLABFX1", 4 bytes record count
//   record   4 bytes path length, the path (UTF-8, as the lab names the
//            folder: "mail", "mail/<alias>/<path below the mailbox folder>"),
//            8 bytes the folder's size, 8 bytes its modification time
//            (seconds since 1970), 4 bytes its nanoseconds, 8 bytes inode,
//            8 bytes when the listing was taken (seconds since 1970), 4 bytes
//            name count, then each name: 4 bytes length, the name, 1 byte
//            flags (1 a folder, 2 a link)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Lab/MailIndexRecord.h"

namespace vq::lab {

// One name in a folder and its kind, as the folder's listing gives it (a
// link is followed to tell whether it leads to a folder).
struct ListedName {
  std::string name;
  bool folder = false;
  bool link = false;
  bool operator<(const ListedName& other) const { return name < other.name; }
};

struct FolderIndexRecord {
  FileStamp stamp;       // of the folder itself
  int64_t listedAt = 0;  // seconds since 1970, taken before the listing began
  std::vector<ListedName> names;
};

constexpr char kFolderIndexMagic[8] = {'V', 'Q', 'L', 'A', 'B', 'F', 'X', '1'};

}  // namespace vq::lab
