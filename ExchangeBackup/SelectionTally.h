// What the host's selection reached during one node walk: every path of a
// storage group, database, mailbox or top-level folder that the filter
// selected at a level that tests its children. After the walk, each item of
// the filter copy must have reached something: an item naming nothing that
// exists (a misspelt mailbox, a database of another server) would otherwise
// give an empty image and pass for a backup.
//
// Paths compare level by level ('\' or '/' between levels, empty levels
// ignored) without regard to ASCII case, as the filter compares them; the
// item "*" reaches everything.
#pragma once

#include <set>
#include <string>

class CSelectionTally {
 public:
  void Clear() {
    reached_.clear();
    subtrees_.clear();
  }
  // A path the walk selected: the parent's path (empty at the root) and the
  // child's name. With wholeSubtree, the path is backed up with everything
  // below it (a top-level folder), so it reaches every item below it too.
  void Reached(const char16_t* parentPath, const std::u16string& name, bool wholeSubtree);
  // The path of the first item of the filter copy that reached nothing; false
  // when every item reached something, or when the items cannot be read.
  bool FirstUnmatched(std::u16string* item) const;

  // The levels of a path joined by '\', folded to lower case.
  static std::u16string Normal(const std::u16string& path);

 private:
  bool IsReached(const std::u16string& normal) const;

  std::set<std::u16string> reached_;
  std::set<std::u16string> subtrees_;
};
