#include "Platform/Mapi/ContentWorkers.h"

#include <algorithm>
#include <system_error>

namespace vq::mapi {

ContentWorkers& ContentWorkers::Shared() {
  static ContentWorkers workers;
  return workers;
}

ContentWorkers::~ContentWorkers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    turns_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void ContentWorkers::Post(Source* source, size_t turns, size_t threads) {
  if (!turns) return;
  size_t wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return;
    StartThreads(threads);
    turns_.insert(turns_.end(), turns, source);
    wake = std::min(turns, idle_);
  }
  if (wake > 1) {
    wake_.notify_all();
  } else if (wake == 1) {
    wake_.notify_one();
  }
}

void ContentWorkers::Withdraw(Source* source) {
  std::unique_lock<std::mutex> lock(mutex_);
  turns_.erase(std::remove(turns_.begin(), turns_.end(), source), turns_.end());
  ended_.wait(lock, [&] { return std::find(running_.begin(), running_.end(), source) == running_.end(); });
}

size_t ContentWorkers::started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void ContentWorkers::StartThreads(size_t threads) {
  while (threads_.size() < threads) {
    running_.push_back(nullptr);
    try {
      threads_.emplace_back([this, index = threads_.size()] { Work(index); });
    } catch (const std::system_error&) {
      running_.pop_back();
      break;  // fewer threads; a source's taker makes what none starts
    }
  }
}

void ContentWorkers::Work(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return ending_ || !turns_.empty(); });
    --idle_;
    if (ending_) return;
    Source* source = turns_.front();
    turns_.pop_front();
    running_[index] = source;
    lock.unlock();
    source->RunTurn();
    lock.lock();
    running_[index] = nullptr;
    ended_.notify_all();
  }
}

}  // namespace vq::mapi
