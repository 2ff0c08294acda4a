#include "Platform/Lab/SharedText.h"

#include <mutex>
#include <unordered_set>

namespace vq::lab {

namespace {

// The values are never dropped: there are few of them, and every holder's
// pointer stays valid for the whole process.
const std::u16string* Keep(const std::u16string& text) {
  static std::mutex* lock = new std::mutex;
  static auto* values = new std::unordered_set<std::u16string>;
  std::lock_guard<std::mutex> hold(*lock);
  return &*values->insert(text).first;
}

}  // namespace

SharedText::SharedText() : text_(Keep(std::u16string())) {}
SharedText::SharedText(const std::u16string& text) : text_(Keep(text)) {}

}  // namespace vq::lab
