#include "Tools/DUVEredAdaRade64/ToolFaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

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
  return faults;
}

uint32_t ToolFaults::NextRequest() {
  if (countFile_.empty()) return ++count_;
  int fd = ::open(countFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ++count_;
  ::flock(fd, LOCK_EX);
  char digits[16] = {};
  ssize_t got = ::pread(fd, digits, sizeof(digits) - 1, 0);
  uint32_t number = static_cast<uint32_t>(got > 0 ? std::strtoul(digits, nullptr, 10) : 0) + 1;
  std::string text = std::to_string(number);
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.c_str(), text.size(), 0) < 0) number = ++count_;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return number;
}

const ToolFault* ToolFaults::Find(const std::string& name, uint32_t request) const {
  for (const ToolFault& fault : faults_) {
    if (fault.name == name && (fault.onRequest == 0 || fault.onRequest == request)) return &fault;
  }
  return nullptr;
}
