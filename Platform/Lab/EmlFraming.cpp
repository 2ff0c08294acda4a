#include "Platform/Lab/EmlFraming.h"

#include <cstring>

namespace vq::lab {

namespace {

// A field name (printable ASCII but ':'), optional blanks, then ':'.
bool IsHeaderField(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && line[i] > 32 && line[i] < 127 && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < length && line[i] == ':';
}

bool IsFieldNameOnly(const std::string& bytes) {
  for (char c : bytes) {
    if (c <= 32 || c >= 127 || c == ':') return false;
  }
  return true;
}

}  // namespace

EmlFraming::Frame EmlFraming::Find(const std::string& bytes) {
  Frame frame;
  if (bytes.empty()) {
    frame.reason = "empty file, not an RFC 5322 message";
    return frame;
  }
  const size_t firstEnd = bytes.find('\n');
  const size_t firstLength = firstEnd == std::string::npos ? bytes.size() : firstEnd;
  if (std::memchr(bytes.data(), '\0', firstLength) != nullptr) {
    frame.reason = "binary data (a NUL byte in its first line), not an RFC 5322 message";
    return frame;
  }
  if (firstEnd == std::string::npos && IsFieldNameOnly(bytes)) {
    frame.reason = "a header field name cut off before its colon, not an RFC 5322 message";
    return frame;
  }
  if (firstEnd != std::string::npos && firstEnd > 0 && bytes[firstEnd - 1] != '\r') frame.lineBreak = "\n";
  frame.ok = true;
  size_t at = 0;
  bool first = true;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    const size_t next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) end = bytes.size();
    size_t length = end - at;
    if (length > 0 && bytes[at + length - 1] == '\r') --length;
    const char* line = bytes.data() + at;
    if (length == 0) return frame;  // the blank line: a whole header block
    const bool continuation = !first && (line[0] == ' ' || line[0] == '\t');
    if (!continuation && !IsHeaderField(line, length)) {
      if (first) {
        frame.headerless = true;
      } else {
        frame.blankAt = at;
      }
      return frame;
    }
    first = false;
    at = next;
  }
  return frame;  // headers only, no body
}

bool EmlFraming::Reframe(const std::string& bytes, const Frame& frame, std::string* text) {
  if (!frame.headerless && frame.blankAt == std::string::npos) return false;
  const size_t at = frame.headerless ? 0 : frame.blankAt;
  text->reserve(bytes.size() + 2);
  text->assign(bytes, 0, at);
  text->append(frame.lineBreak);
  text->append(bytes, at, std::string::npos);
  return true;
}

}  // namespace vq::lab
