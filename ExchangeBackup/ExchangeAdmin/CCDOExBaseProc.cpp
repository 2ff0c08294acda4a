/*
 * Text helpers for directory objects, cutting URLs to distinguished names and lowering case.
 */
#include "ExchangeBackup/ExchangeAdmin/CCDOExBaseProc.h"

namespace CDOEXProc {

std::u16string DistinguishedNameOfUrl(const std::u16string& url) {
  if (url.size() <= 7) return std::u16string();
  std::u16string rest = url.substr(7);
  size_t slash = rest.find(u'/');
  return slash == std::u16string::npos ? rest : rest.substr(slash + 1);
}

}  // namespace CDOEXProc

namespace CDOExPersonProc {

std::u16string LowerAscii(std::u16string text) {
  // Letters outside A to Z stay unchanged.
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

}  // namespace CDOExPersonProc
