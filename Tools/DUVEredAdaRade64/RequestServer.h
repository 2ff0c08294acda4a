// Serves the XML command requests by running the in-process server model
// against the lab, and writes each reply: 32-bit counts or a status word,
// then the records in their text form. A request that fails gets an empty
// reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CDOEXProc {
class CCDOExManager;
}

class RequestServer {
 public:
  RequestServer();
  ~RequestServer();
  std::vector<uint8_t> Serve(const std::string& request);

 private:
  std::unique_ptr<CDOEXProc::CCDOExManager> manager_;
};
