// Mailboxes by their names: each key is folded by the index's rule and kept
// for the first mailbox (in the order added) that has it, so a look-up
// answers what a scan of the mailboxes in that order would, at the cost of
// one hash look-up. The folded keys lie one after the other in one text and
// the table is one array: a lab of many mailboxes makes and frees no block
// per key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Lab/LabModel.h"

namespace vq::lab {

class MailboxIndex {
 public:
  // Appends text, folded by the index's rule, to out.
  typedef void (*Fold)(std::u16string_view text, std::u16string* out);
  explicit MailboxIndex(Fold fold) : fold_(fold) {}

  void Clear();
  // Room for this many keys, so that adding them never grows the table.
  void Reserve(size_t keys);
  void Add(const Mailbox* mailbox, std::initializer_list<std::u16string_view> keys);
  const Mailbox* Find(std::u16string_view key) const;

 private:
  struct Slot {
    size_t hash = 0;
    uint32_t at = 0;  // the folded key in keys_
    uint32_t size = 0;
    const Mailbox* mailbox = nullptr;  // null: empty
  };
  // The slot that holds the folded key, else the empty one where it goes.
  size_t SlotOf(std::u16string_view folded, size_t hash) const;
  void Grow(size_t slots);

  Fold fold_;
  std::u16string keys_;
  std::vector<Slot> slots_;  // a power of two of them, at most half in use
  size_t used_ = 0;
};

}  // namespace vq::lab
