// Runs one job per index on a few threads of its own and returns when every
// job has run. Jobs take the indexes in rising order, so that the ones given
// first start first; each job must touch only what its index owns.
#pragma once

#include <cstddef>
#include <functional>

namespace vq::lab {

class WorkerPool {
 public:
  // threads 0: as many as the machine runs at once, at most kMaxThreads.
  explicit WorkerPool(unsigned threads = 0);

  void Run(size_t count, const std::function<void(size_t)>& job) const;

  unsigned threads() const { return threads_; }

  static constexpr unsigned kMaxThreads = 8;

 private:
  unsigned threads_;
};

}  // namespace vq::lab
