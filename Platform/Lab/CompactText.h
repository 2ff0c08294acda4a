// A text of the model kept in little room. The lab holds several texts per
// message (subject, addresses, message id, attachment names), most of them
// short and Latin: one block holds the length and the code units, one
// byte each when every unit is below U+0100, else two. An empty text holds
// no block. The block comes from the heap or the model's arena
// (ModelArena.h). It reads back as the UTF-16 text it was given, unit for unit
// (surrogates too, paired or not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vq::lab {

class CompactText {
 public:
  static constexpr size_t npos = std::u16string::npos;

  CompactText() = default;
  CompactText(std::u16string_view text);                                               // NOLINT: stands for the text
  CompactText(const std::u16string& text) : CompactText(std::u16string_view(text)) {}  // NOLINT
  CompactText(const char16_t* text) : CompactText(std::u16string_view(text)) {}        // NOLINT
  CompactText(const CompactText& other);
  CompactText(CompactText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  CompactText& operator=(const CompactText& other);
  CompactText& operator=(CompactText&& other) noexcept;
  ~CompactText();

  bool empty() const { return block_ == nullptr; }
  size_t size() const;
  char16_t operator[](size_t i) const;
  std::u16string str() const { return substr(0); }
  operator std::u16string() const { return str(); }  // NOLINT: reads as the text
  std::u16string substr(size_t pos, size_t count = npos) const;
  // Writes the units substr(pos, count) holds to out, which has room for
  // them; returns how many it wrote.
  size_t CopyUnits(size_t pos, size_t count, char16_t* out) const;
  bool Equals(std::u16string_view text) const;
  // The heap bytes the text holds (0 when empty).
  size_t HeapBytes() const;

  friend bool operator==(const CompactText& a, const CompactText& b) { return a.Equals(b.str()); }
  friend bool operator==(const CompactText& a, const std::u16string& b) { return a.Equals(b); }
  friend bool operator==(const std::u16string& a, const CompactText& b) { return b.Equals(a); }
  friend bool operator==(const CompactText& a, const char16_t* b) { return a.Equals(b); }
  friend bool operator==(const char16_t* a, const CompactText& b) { return b.Equals(a); }
  friend bool operator!=(const CompactText& a, const CompactText& b) { return !(a == b); }
  friend bool operator!=(const CompactText& a, const std::u16string& b) { return !a.Equals(b); }
  friend bool operator!=(const std::u16string& a, const CompactText& b) { return !b.Equals(a); }
  friend bool operator!=(const CompactText& a, const char16_t* b) { return !a.Equals(b); }
  friend bool operator!=(const char16_t* a, const CompactText& b) { return !b.Equals(a); }
  friend std::u16string operator+(const CompactText& a, const std::u16string& b) { return a.str() + b; }
  friend std::u16string operator+(const std::u16string& a, const CompactText& b) { return a + b.str(); }
  friend std::u16string operator+(const CompactText& a, const char16_t* b) { return a.str() + b; }
  friend std::u16string operator+(const char16_t* a, const CompactText& b) { return a + b.str(); }
  friend std::u16string operator+(const CompactText& a, const CompactText& b) { return a.str() + b.str(); }

 private:
  // The block: 4 bytes little-endian, the length times 2 plus 1 for two
  // bytes a unit; then the units.
  bool Wide() const;
  const uint8_t* Units() const { return block_ + 4; }

  uint8_t* block_ = nullptr;
};

// For test failure messages: the text as UTF-8.
void PrintTo(const CompactText& text, std::ostream* out);

}  // namespace vq::lab
