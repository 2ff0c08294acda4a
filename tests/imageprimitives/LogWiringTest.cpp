// Once the frame has joined them, the engine's failure lines reach the
// product's diagnostic log (the Tessam module beside the binaries) with level
// 1, module id 96 and their shape.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageLogWiring.h"
#include "ExchangeBackup/ImageProc/Utility.h"

namespace {

TEST(ImageLogWiring, FailureLineReachesTheDiagnosticLog) {
  std::string path = ::testing::TempDir() + "imageproc_diag_" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
  setenv("VQ_DIAG_LOG", path.c_str(), 1);
  VqInstallImageLogSink();
  uint64_t v = 0;
  vq::ErrorCode code = CalcCrc64("abc", 0, &v);
  unsetenv("VQ_DIAG_LOG");
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find('\t') + 1));
  std::remove(path.c_str());
  ASSERT_EQ(lines.size(), 1u);
  char want[200];
  std::snprintf(want, sizeof(want), "1\t96\tImageProc: File = Utility.cpp,Line = %u,Error = 0x%x(0x9).", code >> 20,
                code);
  EXPECT_EQ(lines[0], want);
}

}  // namespace
