#include "Platform/Lab/SharedText.h"

#include <array>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace vq::lab {

namespace {

// The values are never dropped: there are few of them, and every holder's
// pointer stays valid for the whole process. Each thread remembers the
// values it took last, so that the many holders of one value (every folder
// and message a load makes) neither hash it nor wait for the lock.
const std::u16string* Keep(std::u16string_view text) {
  thread_local std::array<const std::u16string*, 4> recent{};
  thread_local size_t next = 0;
  for (const std::u16string* value : recent) {
    if (value && *value == text) return value;
  }
  static std::mutex* lock = new std::mutex;
  static auto* values = new std::unordered_set<std::u16string>;
  const std::u16string* value = nullptr;
  {
    std::lock_guard<std::mutex> hold(*lock);
    value = &*values->insert(std::u16string(text)).first;
  }
  recent[next] = value;
  next = (next + 1) % recent.size();
  return value;
}

}  // namespace

SharedText::SharedText() : text_(Keep(std::u16string_view())) {}
SharedText::SharedText(const char16_t* text) : text_(Keep(text)) {}
SharedText::SharedText(const std::u16string& text) : text_(Keep(text)) {}

}  // namespace vq::lab
