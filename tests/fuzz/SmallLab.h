// The small generated lab the lab loader's fuzz target and its seeds share.
#pragma once

#include <string>

#include "Tools/labgen/LabGenerator.h"

namespace vqfuzz {

inline bool WriteSmallLab(const std::string& folder, std::string* error) {
  LabGeneratorOptions options;
  options.mailboxes = 2;
  options.messages = 6;
  options.foldersPerMailbox = 1;
  options.maxAttachmentBytes = 2000;
  options.maxBodyBytes = 2000;
  LabGeneratorResult result;
  return LabGenerator(options).Write(folder, &result, error);
}

}  // namespace vqfuzz
