// Gives a test a pipe folder of its own (VQ_PIPE_DIR), so that tests running
// at the same time never meet on a pipe or event name, and clears the tool's
// fault settings.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/TestFolder.h"

class PipeTestFolder {
 public:
  PipeTestFolder() : folder_("vqpipe") {
    ::setenv("VQ_PIPE_DIR", folder_.path().c_str(), 1);
    ::unsetenv("VQ_PSHTOOL_FAULT");
    ::setenv("VQ_PSHTOOL_COUNT_FILE", (folder_ / "requests").c_str(), 1);
    ::setenv("VQ_PSHTOOL_REQUEST_FILE", (folder_ / "request-texts").c_str(), 1);
  }
  ~PipeTestFolder() {
    ::unsetenv("VQ_PIPE_DIR");
    ::unsetenv("VQ_PSHTOOL_FAULT");
    ::unsetenv("VQ_PSHTOOL_COUNT_FILE");
    ::unsetenv("VQ_PSHTOOL_REQUEST_FILE");
  }
  const vqtest::TestFolder& folder() const { return folder_; }

 private:
  vqtest::TestFolder folder_;
};
