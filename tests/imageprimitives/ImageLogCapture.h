// Collects the image engine's diagnostic lines while a test runs.
#pragma once

#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/ImageLog.h"

// Installs a log sink for its lifetime and gathers the lines in one static list. A nested capture
// would clear that list and, on its end, remove the outer one's sink.
class ImageLogCapture {
 public:
  struct Line {
    int level;
    int moduleId;
    std::u16string text;
  };

  ImageLogCapture() {
    Lines().clear();
    vq::SetImageLogSinkForTest(&Sink);
  }
  ~ImageLogCapture() { vq::SetImageLogSinkForTest(nullptr); }

  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }

 private:
  static void Sink(int level, int moduleId, const char16_t* line) { Lines().push_back({level, moduleId, line}); }
};

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  // Each UTF-16 unit outside ASCII becomes one question mark.
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}
