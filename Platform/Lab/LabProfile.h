// The time a process spends in the lab, for the benchmark that tells the
// plug-in's own share of a backup from the lab's. With the environment
// variable VQ_LAB_PROFILE naming a file, each copy of the lab code in the
// process appends its figures at its end, one "<part> <seconds>" line each
// ("load", "content", "ready"; "ahead": what worker threads spent making
// message content ahead of the walk, beside it); without it nothing is counted.
#pragma once

#include <chrono>

namespace vq::lab {

class LabProfile {
 public:
  enum Part { kLoad, kContent, kReady, kAhead, kPartCount };

  static bool On();
  static void Add(Part part, std::chrono::steady_clock::duration spent);

  // Counts the time from its making to its end toward one part.
  class Scope {
   public:
    explicit Scope(Part part) : part_(part), on_(On()) {
      if (on_) start_ = std::chrono::steady_clock::now();
    }
    ~Scope() {
      if (on_) Add(part_, std::chrono::steady_clock::now() - start_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Part part_;
    bool on_;
    std::chrono::steady_clock::time_point start_;
  };
};

}  // namespace vq::lab
