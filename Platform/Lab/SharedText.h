// A text that many objects hold with the same value (a message class): each
// value is kept once for the process, and a holder keeps a pointer to it.
#pragma once

#include <string>

namespace vq::lab {

class SharedText {
 public:
  SharedText();
  SharedText(const std::u16string& text);  // NOLINT: stands for the text
  SharedText(const char16_t* text);        // NOLINT

  const std::u16string& str() const { return *text_; }
  operator const std::u16string&() const { return *text_; }  // NOLINT
  bool empty() const { return text_->empty(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_; }
  friend bool operator==(const SharedText& a, const std::u16string& b) { return *a.text_ == b; }
  friend bool operator==(const SharedText& a, const char16_t* b) { return *a.text_ == b; }
  friend bool operator!=(const SharedText& a, const std::u16string& b) { return *a.text_ != b; }
  friend bool operator!=(const SharedText& a, const char16_t* b) { return *a.text_ != b; }

 private:
  const std::u16string* text_;
};

}  // namespace vq::lab
