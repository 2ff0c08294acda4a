#include "Platform/Lab/MailboxIndex.h"

namespace vq::lab {

void MailboxIndex::Add(const Mailbox* mailbox, std::initializer_list<std::u16string_view> keys) {
  for (std::u16string_view key : keys) byKey_.emplace(fold_(key), mailbox);
}

const Mailbox* MailboxIndex::Find(std::u16string_view key) const {
  auto it = byKey_.find(fold_(key));
  return it == byKey_.end() ? nullptr : it->second;
}

}  // namespace vq::lab
