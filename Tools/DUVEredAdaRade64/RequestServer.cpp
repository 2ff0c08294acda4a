#include "Tools/DUVEredAdaRade64/RequestServer.h"

std::vector<uint8_t> RequestServer::Serve(const std::string& request) {
  (void)request;
  return std::vector<uint8_t>();
}
