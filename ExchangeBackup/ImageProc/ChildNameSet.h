// CChildNameSet: the names of the children a node added in this backup, kept
// small enough for a folder of millions of messages.
//
// The set holds a 64-bit hash of each name (ASCII letters folded to lower
// case, as names compare) in an open-addressing table, and the text only of
// children not yet saved. A saved child's name is in its record in the node
// table; a name whose hash is already in the set is compared with those texts
// and records before it counts as present, so a hash collision never refuses
// a name.
//
// The texts of unsaved children lie one after the other in one buffer.
// Children are mostly saved in the order opposite to their adding (each is
// saved before the next is added), so a saved child's text is taken off the
// end; one saved out of that order is marked and goes with the texts after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
  // Whether an unsaved child of this hash has this name.
  bool IsUnsaved(uint64_t hash, std::u16string_view name) const;
  size_t Count() const { return m_count; }

 private:
  struct Unsaved {
    uint64_t hash;  // 0: saved out of order
    size_t at;
    size_t length;
  };

  void Grow();
  void Place(uint64_t hash);

  std::vector<uint64_t> m_slots;  // 0: free
  size_t m_count = 0;
  std::vector<Unsaved> m_unsaved;
  std::u16string m_texts;
};
