#include "Platform/Lab/CompactText.h"

#include <cstring>
#include <ostream>

#include "Platform/Lab/ModelArena.h"
#include "Platform/Win32/WideText.h"

namespace vq::lab {

namespace {

uint32_t Header(const uint8_t* block) {
  return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
         static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

size_t BlockBytes(const uint8_t* block) {
  const uint32_t header = Header(block);
  return 4 + (header >> 1) * ((header & 1) ? 2 : 1);
}

uint8_t* CopyBlock(const uint8_t* block) {
  if (!block) return nullptr;
  const size_t bytes = BlockBytes(block);
  auto* copy = static_cast<uint8_t*>(ModelArena::AllocateBlock(bytes));
  std::memcpy(copy, block, bytes);
  return copy;
}

}  // namespace

CompactText::CompactText(std::u16string_view text) {
  if (text.empty()) return;
  bool wide = false;
  for (char16_t c : text) wide = wide || c > 0xFF;
  const uint32_t header = static_cast<uint32_t>(text.size()) << 1 | (wide ? 1 : 0);
  block_ = static_cast<uint8_t*>(ModelArena::AllocateBlock(4 + text.size() * (wide ? 2 : 1)));
  for (int i = 0; i < 4; ++i) block_[i] = static_cast<uint8_t>(header >> (8 * i));
  uint8_t* out = block_ + 4;
  for (char16_t c : text) {
    *out++ = static_cast<uint8_t>(c & 0xFF);
    if (wide) *out++ = static_cast<uint8_t>(c >> 8);
  }
}

CompactText::CompactText(const CompactText& other) : block_(CopyBlock(other.block_)) {}

CompactText& CompactText::operator=(const CompactText& other) {
  if (this != &other) {
    uint8_t* copy = CopyBlock(other.block_);
    ModelArena::FreeBlock(block_);
    block_ = copy;
  }
  return *this;
}

CompactText& CompactText::operator=(CompactText&& other) noexcept {
  if (this != &other) {
    ModelArena::FreeBlock(block_);
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

CompactText::~CompactText() { ModelArena::FreeBlock(block_); }

size_t CompactText::size() const { return block_ ? Header(block_) >> 1 : 0; }

bool CompactText::Wide() const { return block_ && (Header(block_) & 1) != 0; }

char16_t CompactText::operator[](size_t i) const {
  const uint8_t* units = Units();
  return Wide() ? static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8) : static_cast<char16_t>(units[i]);
}

std::u16string CompactText::substr(size_t pos, size_t count) const {
  const size_t length = size();
  if (pos >= length) return std::u16string();
  std::u16string out(count >= length - pos ? length - pos : count, u'\0');
  CopyUnits(pos, out.size(), out.data());
  return out;
}

size_t CompactText::CopyUnits(size_t pos, size_t count, char16_t* out) const {
  const size_t length = size();
  if (pos >= length) return 0;
  const size_t end = count >= length - pos ? length : pos + count;
  const uint8_t* units = Units();
  if (Wide()) {
    for (size_t i = pos; i < end; ++i) *out++ = static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
  } else {
    for (size_t i = pos; i < end; ++i) *out++ = static_cast<char16_t>(units[i]);
  }
  return end - pos;
}

bool CompactText::Equals(std::u16string_view text) const {
  if (text.size() != size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((*this)[i] != text[i]) return false;
  }
  return true;
}

size_t CompactText::HeapBytes() const { return block_ ? BlockBytes(block_) : 0; }

void PrintTo(const CompactText& text, std::ostream* out) { *out << VqWideToUtf8(text.str()); }

}  // namespace vq::lab
