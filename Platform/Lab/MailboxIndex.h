// Mailboxes by their names: each key is folded by the index's rule and kept
// for the first mailbox (in the order added) that has it, so a look-up
// answers what a scan of the mailboxes in that order would, at the cost of
// one hash look-up.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Lab/LabModel.h"

namespace vq::lab {

class MailboxIndex {
 public:
  typedef std::u16string (*Fold)(std::u16string_view);
  explicit MailboxIndex(Fold fold) : fold_(fold) {}

  void Clear() { byKey_.clear(); }
  // Room for this many keys, so that adding them never grows the table.
  void Reserve(size_t keys) { byKey_.reserve(keys); }
  void Add(const Mailbox* mailbox, std::initializer_list<std::u16string_view> keys);
  const Mailbox* Find(std::u16string_view key) const;

 private:
  Fold fold_;
  std::unordered_map<std::u16string, const Mailbox*> byKey_;
};

}  // namespace vq::lab
