// The listings of the lab's mail folders, kept in the state folder from one
// load to the next (FolderIndexRecord.h), so that a load of an unchanged lab
// reads no folder's listing: a folder whose size, modification time and
// inode are as they were when its listing was taken gives that listing.
// Adding, removing or renaming a name in a folder changes its modification
// time. A listing taken in the same second as the folder's modification
// time is not trusted, since a change in that second may leave the time as
// it was: such a folder is listed again at the next load.
//
// A load reads the index once (Open), asks it for each folder's names
// (List, from any thread, each with a list of its own that gathers what it
// found), hands the lists over (Take) and writes the index back when
// anything differs (Save): folders no longer there drop out.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Lab/FolderIndexRecord.h"
#include "Platform/Lab/LabState.h"
#include "Platform/Lab/LabStatus.h"

namespace vq::lab {

class FolderIndex {
 public:
  // A missing or damaged index is an empty one: it is only learned again.
  void Open(const LabState& state);
  struct Kept;
  // One folder as a load found it: its kept record, or a new one.
  struct Found {
    std::string key;  // when not kept
    const Kept* kept = nullptr;
    FolderIndexRecord listed;  // when not kept
  };

  // The names in the folder at path, sorted, without the ones starting with
  // '.'; key names the folder in the index and shownAs in errors.
  LabStatus List(const std::string& key, const std::string& path, const std::string& shownAs,
                 std::vector<ListedName>* names, std::vector<Found>* found) const;
  // The lists are kept as they are, in the order taken.
  void Take(std::vector<Found> found);
  // Room for this many more lists taken.
  void Reserve(size_t lists) { found_.reserve(found_.size() + lists); }
  // How many folders of the kept index lie at key or below it: room for
  // what a walk from key finds.
  size_t KeptBelow(const std::string& key) const;
  // Failing to keep the index costs time at the next load, nothing else.
  LabStatus Save(LabState* state);

  // A record as the file holds it: its names are read out only when its
  // listing is used, and it is written back as it was read.
  struct Kept {
    FileStamp stamp;
    int64_t listedAt = 0;
    uint64_t nameCount = 0;
    std::string_view names;   // the encoded names
    std::string_view record;  // the whole record
  };

 private:
  // The file as read: the kept records are views of it.
  std::string bytes_;
  // By path, sorted (the first of a path read wins): no block per record.
  std::vector<std::pair<std::string_view, Kept>> kept_;
  std::vector<std::vector<Found>> found_;
  size_t foundCount_ = 0;
  bool changed_ = false;
};

}  // namespace vq::lab
