// The lab of this process, shared by every stand-in: the lab named by the
// environment variable VQ_LAB, else the folder "lab" beside the binaries (the
// folder of the module that holds this code: the plug-in, a tool or a test).
#pragma once

#include <memory>
#include <string>

#include "Platform/Lab/Lab.h"

namespace vq::lab {

class CurrentLab {
 public:
  // Loads the lab on first use, and again when VQ_LAB has come to name
  // another folder (a failed load is tried again on the next call). Null on
  // failure, with the error in status when given; each distinct failure is
  // also written once to the diagnostic log. A loaded lab first takes in
  // the changes other processes made (Lab::RefreshState).
  static std::shared_ptr<Lab> Get(LabStatus* status = nullptr);

  // The folder Get loads from.
  static std::string Path();

  // Test interface: use this lab from now on, whatever VQ_LAB says; null
  // forgets it, so that the next Get loads from VQ_LAB again.
  static void Set(std::shared_ptr<Lab> lab);
};

}  // namespace vq::lab
