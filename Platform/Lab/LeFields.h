// Little-endian fields of the lab's own byte records (the mail index and
// the message properties it keeps): numbers of 1 to 8 bytes, byte runs, and
// texts with a 4-byte length before them. A reader refuses to read past the
// end of its bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vq::lab {

class LeWriter {
 public:
  void Le(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void Bytes(const void* data, size_t length) { out_.append(static_cast<const char*>(data), length); }
  void Text(std::string_view text) {
    Le(text.size(), 4);
    out_.append(text.data(), text.size());
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class LeReader {
 public:
  explicit LeReader(std::string_view bytes) : bytes_(bytes) {}
  bool Le(int bytes, uint64_t* value) {
    if (Left() < static_cast<size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) *value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += static_cast<size_t>(bytes);
    return true;
  }
  bool Bytes(void* out, size_t length) {
    if (Left() < length) return false;
    if (length) std::memcpy(out, bytes_.data() + at_, length);
    at_ += length;
    return true;
  }
  bool Text(std::string* text) {
    uint64_t length = 0;
    if (!Le(4, &length) || Left() < length) return false;
    text->assign(bytes_.data() + at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return true;
  }
  // A text as a view of the bytes read, valid while they are.
  bool Text(std::string_view* text) {
    uint64_t length = 0;
    if (!Le(4, &length) || Left() < length) return false;
    *text = bytes_.substr(at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return true;
  }
  bool Skip(size_t length) {
    if (Left() < length) return false;
    at_ += length;
    return true;
  }
  size_t Left() const { return bytes_.size() - at_; }
  size_t At() const { return at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace vq::lab
