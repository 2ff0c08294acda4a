#include "Tools/DUVEredAdaRade64/ToolFaults.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Platform/Pipe/SharedCounter.h"

ToolFaults ToolFaults::FromEnvironment() {
  ToolFaults faults;
  const char* text = std::getenv("VQ_PSHTOOL_FAULT");
  std::stringstream list(text ? text : "");
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item.empty()) continue;
    ToolFault fault;
    std::string::size_type at = item.find('@');
    if (at != std::string::npos) {
      fault.onRequest = static_cast<uint32_t>(std::strtoul(item.c_str() + at + 1, nullptr, 10));
      item.resize(at);
    }
    std::string::size_type colon = item.find(':');
    if (colon != std::string::npos) {
      fault.value = std::strtoull(item.c_str() + colon + 1, nullptr, 10);
      item.resize(colon);
    }
    fault.name = item;
    faults.faults_.push_back(fault);
  }
  const char* countFile = std::getenv("VQ_PSHTOOL_COUNT_FILE");
  if (countFile) faults.countFile_ = countFile;
  const char* requestFile = std::getenv("VQ_PSHTOOL_REQUEST_FILE");
  if (requestFile) faults.requestFile_ = requestFile;
  return faults;
}

void ToolFaults::Record(const std::string& text) const {
  if (requestFile_.empty() || text.find("AdminPWD") != std::string::npos) return;
  std::ofstream(requestFile_, std::ios::app) << text << '\n';
}

uint32_t ToolFaults::NextRequest() {
  if (countFile_.empty()) return ++count_;
  const uint32_t number = VqNextSharedCount(countFile_);
  // A shared count of 0 stands for no number, so the count of this process is used instead.
  return number != 0 ? number : ++count_;
}

const ToolFault* ToolFaults::Find(const std::string& name, uint32_t request) const {
  for (const ToolFault& fault : faults_) {
    if (fault.name == name && (fault.onRequest == 0 || fault.onRequest == request)) return &fault;
  }
  return nullptr;
}
