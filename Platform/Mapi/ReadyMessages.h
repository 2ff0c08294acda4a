// For the benchmark that measures the plug-in without the lab's cost of
// making message files: with VQ_LAB_READY_MESSAGES=1 every message of the
// lab is read and made into a message in memory once, on a few threads, at
// the first copy asked for (the time counted apart, LabProfile "ready"), and
// each copy is served from there. The copies are the same as without.
#pragma once

#include <memory>

#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/MemoryMessage.h"

namespace vq::mapi {

class ReadyMessages {
 public:
  static bool On();
  // The message made ready, or null when the mode is off or the message
  // cannot be read (its copy then fails as it would without).
  static MemoryMessage* Find(const std::shared_ptr<lab::Lab>& lab, const lab::Message* message);
};

}  // namespace vq::mapi
