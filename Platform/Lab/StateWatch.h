// Tells a lab whether the documents of its state folder may have changed
// since it last looked, from the kernel's notices of changes in the folder,
// so that asking costs no look at the files themselves. Any change to a
// watched name (written, replaced, renamed, removed) and anything the
// notices cannot vouch for (no watch could be set, the folder went, notices
// were lost) reads as a possible change: the caller then looks at the files.
//
// Not for use by several threads at once.
#pragma once

#include <string>
#include <vector>

namespace vq::lab {

class StateWatch {
 public:
  StateWatch(std::string folder, std::vector<std::string> names);
  ~StateWatch();
  StateWatch(const StateWatch&) = delete;
  StateWatch& operator=(const StateWatch&) = delete;

  // True when a watched file may have changed since the last call: always
  // while no watch is set, and on the call that sets one.
  bool MayHaveChanged();

 private:
  bool Watch();
  bool Drain();  // true: a notice tells of a possible change

  std::string folder_;
  std::vector<std::string> names_;
  int fd_ = -1;
  int watch_ = -1;
};

}  // namespace vq::lab
