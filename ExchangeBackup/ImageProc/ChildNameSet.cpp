#include "ExchangeBackup/ImageProc/ChildNameSet.h"

#include "ExchangeBackup/ImageProc/ExchNode.h"
#include "Platform/Win32/WideText.h"

uint64_t CChildNameSet::Hash(std::u16string_view name) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the folded code units
  for (char16_t c : name) {
    const char16_t l = VqWcharToLowerAscii(c);
    h = (h ^ static_cast<uint8_t>(l)) * 0x100000001B3ull;
    h = (h ^ static_cast<uint8_t>(l >> 8)) * 0x100000001B3ull;
  }
  return h != 0 ? h : 1;
}

bool CChildNameSet::MayContain(uint64_t hash) const {
  if (m_slots.empty()) return false;
  // The mask works because the size is a power of two: with 16 slots, hash 0x2F starts at slot 15
  // and wraps to 0. Free slots always remain, which ends the loop.
  const size_t mask = m_slots.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == 0) return false;
    if (m_slots[i] == hash) return true;
  }
}

void CChildNameSet::Place(uint64_t hash) {
  const size_t mask = m_slots.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (m_slots[i] != 0 && m_slots[i] != hash) i = (i + 1) & mask;
  if (m_slots[i] == 0) {
    m_slots[i] = hash;
    ++m_count;
  }
}

void CChildNameSet::Grow() {
  std::vector<uint64_t> old(m_slots.empty() ? 16 : m_slots.size() * 2, 0);
  old.swap(m_slots);
  // Place counts the hashes again as it reinserts them.
  m_count = 0;
  for (uint64_t h : old) {
    if (h != 0) Place(h);
  }
}

void CChildNameSet::Add(uint64_t hash, std::u16string_view name) {
  // At most half full, so that a probe ends soon.
  if (2 * (m_count + 1) > m_slots.size()) Grow();
  m_unsaved.push_back(Unsaved{hash, m_texts.size(), name.size()});
  try {
    m_texts.append(name);
  } catch (...) {
    m_unsaved.pop_back();
    throw;
  }
  Place(hash);
}

bool CChildNameSet::IsUnsaved(uint64_t hash, std::u16string_view name) const {
  for (const Unsaved& u : m_unsaved) {
    if (u.hash == hash && u.length == name.size() &&
        vq::CompareNameNoCase(std::u16string_view(m_texts.data() + u.at, u.length), name) == 0)
      return true;
  }
  return false;
}

void CChildNameSet::Saved(const char16_t* name) {
  for (size_t i = m_unsaved.size(); i-- > 0;) {
    Unsaved& u = m_unsaved[i];
    if (u.hash == 0 || !vq::SameNameNoCase(std::u16string_view(m_texts.data() + u.at, u.length), name)) continue;
    u.hash = 0;
    while (!m_unsaved.empty() && m_unsaved.back().hash == 0) {
      m_texts.resize(m_unsaved.back().at);
      m_unsaved.pop_back();
    }
    return;
  }
}
