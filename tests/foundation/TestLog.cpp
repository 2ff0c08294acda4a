/*
 * Points VQ_DIAG_LOG at a fresh file for the object's lifetime; the variable is process-wide, so a
 * second live object would take over the log.
 */
#include "tests/foundation/TestLog.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

TestDiagLog::TestDiagLog() {
  static std::atomic<int> serial{0};
  path_ = ::testing::TempDir() + "diag_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".log";
  std::remove(path_.c_str());
  setenv("VQ_DIAG_LOG", path_.c_str(), 1);
}

TestDiagLog::~TestDiagLog() {
  unsetenv("VQ_DIAG_LOG");
  std::remove(path_.c_str());
}

std::vector<std::string> TestDiagLog::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) {
    // Only the first field goes: "t\t1\t134\tx" becomes "1\t134\tx".
    size_t tab = line.find('\t');
    lines.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return lines;
}
