// Ways the tool can be told to misbehave, so that its client's error paths
// can be tried: VQ_PSHTOOL_FAULT holds a comma-separated list of
//   never-ready        the ready event is never set
//   die                the process ends on receiving the request
//   delay:MS           the reply is sent MS milliseconds late
//   twice:MS           the reply is sent two times, the copy MS milliseconds later
//   header:N           the reply's header-length field is N
//   overlong           the reply's payload length claims 100 bytes more than sent
//   kind:N             the reply's message kind is N
//   huge:BYTES         the reply carries BYTES bytes of payload
//   short              the reply's payload is 2 bytes
//   status:N           the reply's payload is the 32-bit value N
//   echo               the reply's payload is the request text
//   mirror             the reply's payload is the whole request message
//   unnumbered         the reply carries no request number (0), as a tool
//                      that does not number its replies
// each optionally followed by "@N": only for the N-th request. Requests are
// counted per process, or across processes in the file VQ_PSHTOOL_COUNT_FILE
// names. When VQ_PSHTOOL_REQUEST_FILE names a file, the text of each request
// is added to it as one line, but for a request that carries the
// administrator password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ToolFault {
  std::string name;
  uint64_t value = 0;
  uint32_t onRequest = 0;  // 0: every request
};

class ToolFaults {
 public:
  static ToolFaults FromEnvironment();
  // Counts one more request and returns its number.
  uint32_t NextRequest();
  // The fault of that name for the request, or null.
  const ToolFault* Find(const std::string& name, uint32_t request) const;
  bool NeverReady() const { return Find("never-ready", 0) != nullptr; }
  // Adds the request's text to the request file, when there is one.
  void Record(const std::string& text) const;

 private:
  std::vector<ToolFault> faults_;
  std::string countFile_;
  std::string requestFile_;
  uint32_t count_ = 0;
};
