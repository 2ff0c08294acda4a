#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"

namespace {

bool IsSingleQuote(char16_t c) { return c == u'\'' || (c >= 0x2018 && c <= 0x201B); }

}  // namespace

std::u16string QuoteForCommand(const std::u16string& text) {
  std::u16string quoted;
  quoted.reserve(text.size());
  for (char16_t c : text) {
    quoted.push_back(c == 0 ? char16_t{1} : c);
    if (IsSingleQuote(c)) quoted.push_back(c);
  }
  return quoted;
}

bool IsShellSpecialCharacter(char16_t c) {
  if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0 || c == 0x3000) return true;
  if (IsSingleQuote(c) || c == u'"' || (c >= 0x201C && c <= 0x201E)) return true;
  switch (c) {
    case u'`':
    case u'$':
    case u';':
    case u'|':
    case u'&':
    case u'(':
    case u')':
    case u'{':
    case u'}':
    case u',':
    case u'<':
    case u'>': return true;
    default: return (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029;
  }
}

bool HoldsControlCharacter(std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
  }
  return false;
}
