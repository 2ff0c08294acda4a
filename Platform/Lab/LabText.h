// Text helpers of the lab: the model keeps its texts as UTF-16, the files on
// disk are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Lab/CompactText.h"
#include "Platform/Win32/WideText.h"

namespace vq::lab {

// UTF-8 to UTF-16 and back; malformed input becomes U+FFFD.
inline std::u16string ToUtf16(std::string_view utf8) { return VqUtf8ToWide(utf8); }
inline std::string ToUtf8(std::u16string_view utf16) { return VqWideToUtf8(utf16); }
// A model text (a template, so that a literal still takes the view).
template <typename Text, typename = std::enable_if_t<std::is_same_v<Text, CompactText>>>
std::string ToUtf8(const Text& text) {
  return VqWideToUtf8(text.str());
}

// Lower case of one code unit for names: ASCII and the Latin-1 letters.
char16_t FoldCase(char16_t c);
// Equality of two names without regard to case, on UTF-16 code units.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string LowerCase(std::u16string_view text);

}  // namespace vq::lab
