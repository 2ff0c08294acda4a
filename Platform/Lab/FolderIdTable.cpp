#include "Platform/Lab/FolderIdTable.h"

#include <cstring>
#include <functional>

namespace vq::lab {

std::string_view FolderIdTable::IdOf(const Folder& folder) { return IdBytes(folder.entryId); }

uint64_t FolderIdTable::Hash(std::string_view id) {
  if (id.size() != kEntryIdSize) return std::hash<std::string_view>()(id);
  // The mailbox's GUID and the digest of the path are as good as random.
  uint64_t mailbox = 0, path = 0;
  std::memcpy(&mailbox, id.data() + 4, sizeof(mailbox));
  std::memcpy(&path, id.data() + 22, sizeof(path));
  return mailbox ^ (path * 0x9E3779B97F4A7C15ull);
}

void FolderIdTable::Reserve(size_t count) {
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<Slot> old(size);
  old.swap(slots_);
  count_ = 0;
  for (const Slot& slot : old) {
    if (slot.folder) Place(slot.hash, slot.folder);
  }
}

void FolderIdTable::Put(const Folder* folder) {
  if (2 * (count_ + 1) > slots_.size()) Reserve(count_ + 1);
  Place(Hash(IdOf(*folder)), folder);
}

void FolderIdTable::Place(uint64_t hash, const Folder* folder) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.folder) {
      slot = Slot{hash, folder};
      ++count_;
      return;
    }
    if (slot.hash == hash && IdOf(*slot.folder) == IdOf(*folder)) {
      slot.folder = folder;
      return;
    }
  }
}

const Folder* FolderIdTable::Find(std::string_view id) const {
  if (slots_.empty()) return nullptr;
  const uint64_t hash = Hash(id);
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.folder) return nullptr;
    if (slot.hash == hash && IdOf(*slot.folder) == id) return slot.folder;
  }
}

}  // namespace vq::lab
