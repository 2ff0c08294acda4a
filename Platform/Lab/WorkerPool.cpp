#include "Platform/Lab/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vq::lab {

WorkerPool::WorkerPool(unsigned threads) : threads_(threads) {
  if (threads_ == 0) threads_ = std::min(std::max(std::thread::hardware_concurrency(), 1u), kMaxThreads);
}

void WorkerPool::Run(size_t count, const std::function<void(size_t)>& job) const {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      job(i);
    }
  };
  const size_t helpers = std::min<size_t>(threads_, count) > 1 ? std::min<size_t>(threads_, count) - 1 : 0;
  std::vector<std::thread> started;
  started.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) started.emplace_back(work);
  work();  // the calling thread is one of the workers
  for (std::thread& thread : started) thread.join();
}

}  // namespace vq::lab
