// BSTR: a counted wide string. The byte length is stored in the 32-bit word
// just before the first character, and a U+0000 follows the last one, so a
// BSTR may hold embedded U+0000 units and still passes as a terminated text.
// A null BSTR is the empty text.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/ComTypes.h"

// A new BSTR holding the terminated text (null: null result).
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of count units copied from text (null text: count units of U+0000).
BSTR SysAllocStringLen(const OLECHAR* text, UINT count);
// A new BSTR of byteLength bytes (an odd length is kept as the byte length).
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Replaces *target with a copy of text; false when out of memory.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
void SysFreeString(BSTR text);
// Length in units / bytes; 0 for a null BSTR.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace vq::com {

// The BSTR's text as a string (null: empty).
inline std::u16string BstrText(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// A BSTR made from a string, raising ComError(E_OUTOFMEMORY) when it cannot be
// had. The caller frees it.
BSTR AllocBstr(std::u16string_view text);

// An owned BSTR, freed with the object. Copies copy the text.
class ComBstr {
 public:
  ComBstr() = default;
  // Raises ComError(E_OUTOFMEMORY) when the copy cannot be had.
  explicit ComBstr(std::u16string_view text) : value_(AllocBstr(text)) {}
  ComBstr(const ComBstr& other) : value_(other.value_ ? AllocBstr(other.Text()) : nullptr) {}
  ComBstr(ComBstr&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  ComBstr& operator=(ComBstr other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~ComBstr() { SysFreeString(value_); }

  BSTR Get() const { return value_; }
  // For out parameters: frees the current text first.
  BSTR* Out() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  // Hands the BSTR to the caller.
  BSTR Detach() {
    BSTR value = value_;
    value_ = nullptr;
    return value;
  }
  // Takes ownership of a BSTR.
  void Attach(BSTR value) {
    SysFreeString(value_);
    value_ = value;
  }
  UINT Length() const { return SysStringLen(value_); }
  std::u16string Text() const { return BstrText(value_); }

 private:
  BSTR value_ = nullptr;
};

}  // namespace vq::com
