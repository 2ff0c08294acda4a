// The diagnostic log of the Tessam stand-in, redirected to a file of the
// test's own while the object lives.
#pragma once

#include <string>
#include <vector>

class TestDiagLog {
 public:
  TestDiagLog();
  ~TestDiagLog();
  // The lines written so far, without their time stamp:
  // "<level>\t<module id>\t<text>".
  std::vector<std::string> Lines() const;

 private:
  std::string path_;
};
