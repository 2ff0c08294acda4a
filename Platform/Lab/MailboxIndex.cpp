#include "Platform/Lab/MailboxIndex.h"

#include <functional>

namespace vq::lab {

void MailboxIndex::Clear() {
  keys_.clear();
  slots_.clear();
  used_ = 0;
}

void MailboxIndex::Reserve(size_t keys) {
  size_t slots = 16;
  while (slots < 2 * (used_ + keys)) slots *= 2;
  if (slots > slots_.size()) Grow(slots);
}

size_t MailboxIndex::SlotOf(std::u16string_view folded, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.mailbox) return i;
    if (slot.hash == hash && std::u16string_view(keys_).substr(slot.at, slot.size) == folded) return i;
  }
}

void MailboxIndex::Grow(size_t slots) {
  std::vector<Slot> old(slots, Slot());
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.mailbox) slots_[SlotOf(std::u16string_view(keys_).substr(slot.at, slot.size), slot.hash)] = slot;
  }
}

void MailboxIndex::Add(const Mailbox* mailbox, std::initializer_list<std::u16string_view> keys) {
  if (!mailbox) return;
  for (std::u16string_view key : keys) {
    if (2 * (used_ + 1) > slots_.size()) Grow(slots_.empty() ? 16 : 2 * slots_.size());
    const size_t at = keys_.size();
    fold_(key, &keys_);
    const std::u16string_view folded = std::u16string_view(keys_).substr(at);
    const size_t hash = std::hash<std::u16string_view>()(folded);
    Slot& slot = slots_[SlotOf(folded, hash)];
    if (slot.mailbox) {
      keys_.resize(at);  // the first mailbox of the key keeps it
      continue;
    }
    slot.hash = hash;
    slot.at = static_cast<uint32_t>(at);
    slot.size = static_cast<uint32_t>(folded.size());
    slot.mailbox = mailbox;
    ++used_;
  }
}

const Mailbox* MailboxIndex::Find(std::u16string_view key) const {
  if (slots_.empty()) return nullptr;
  std::u16string folded;
  fold_(key, &folded);
  const Slot& slot = slots_[SlotOf(folded, std::hash<std::u16string_view>()(folded))];
  return slot.mailbox;
}

}  // namespace vq::lab
