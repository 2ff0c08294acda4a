// The progress sink handed down the loaders: it takes a text and a level
// (section texts 1, object names 0) and drops both.
#pragma once

#include <string>

namespace CDOEXProc {

class CTemp {
 public:
  virtual ~CTemp() = default;
  bool ReportProgress(const std::u16string& text, bool level) { return true; }
};

}  // namespace CDOEXProc
