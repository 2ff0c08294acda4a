// CChildNameSet: the names of the children a node added in this backup, kept
// small enough for a folder of millions of messages.
//
// The set holds a 64-bit hash of each name (ASCII letters folded to lower
// case, as names compare) in an open-addressing table, and the text only of
// children not yet saved. A saved child's name is in its record in the node
// table; a name whose hash is already in the set is compared with those texts
// and records before it counts as present, so a hash collision never refuses
// a name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CChildNameSet {
 public:
  static uint64_t Hash(std::u16string_view name);

  // Whether a name of this hash may be present (the caller then compares).
  bool MayContain(uint64_t hash) const;
  // Adds a name that is not present; it is held as text until Saved.
  void Add(uint64_t hash, std::u16string_view name);
  // The child of this name is saved: its text is no longer held.
  void Saved(const char16_t* name);
  // Texts of children added and not saved, with their hashes.
  const std::vector<std::pair<uint64_t, std::u16string>>& Unsaved() const { return m_unsaved; }
  size_t Count() const { return m_count; }

 private:
  void Grow();
  void Place(uint64_t hash);

  std::vector<uint64_t> m_slots;  // 0: free
  size_t m_count = 0;
  std::vector<std::pair<uint64_t, std::u16string>> m_unsaved;
};
