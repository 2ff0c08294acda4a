// Serves one XML command request and returns the reply's payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RequestServer {
 public:
  std::vector<uint8_t> Serve(const std::string& request);
};
