// Tells a lab whether the documents of its state folder may have changed
// since it last looked, from the kernel's notices of changes in the folder,
// so that asking costs no look at the files themselves. Any change to a
// watched name (written, replaced, renamed, removed) and anything the
// notices cannot vouch for (no watch could be set, the folder went, notices
// were lost) reads as a possible change: the caller then looks at the files.
// The folder's going is seen in its parent: the folder's own notice of it
// waits until nothing holds the folder any more, and an open file in it
// (the model's mapping, another process's) holds it.
//
// Not for use by several threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::lab {

class StateWatch {
 public:
  // names: the files MayHaveChanged asks about.
  StateWatch(std::string folder, std::vector<std::string> names = {});
  ~StateWatch();
  StateWatch(const StateWatch&) = delete;
  StateWatch& operator=(const StateWatch&) = delete;

  // True when a watched file may have changed since the last call: always
  // while no watch is set, and on the call that sets one.
  bool MayHaveChanged();
  // Hands changed the name of each file of the folder that changed since
  // the last call (any name, watched or not). False when the watch cannot
  // vouch for what it did not report: no watch was set (the call that sets
  // one also answers false), the folder went or notices were lost.
  bool Changes(const std::function<void(std::string_view name)>& changed);

 private:
  bool Watch();
  void ForgetFolderWatch();
  bool Drain(const std::function<void(std::string_view name)>& changed);

  std::string folder_;
  std::string folderName_;  // its name in its parent
  std::vector<std::string> names_;
  bool tried_ = false;
  int fd_ = -1;
  int watch_ = -1;
  int parentWatch_ = -1;  // the folder's own entry: removed, renamed, made again
};

}  // namespace vq::lab
