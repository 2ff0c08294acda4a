// The threads that make lab message content ahead of the walks, shared by
// every session of the process: started at the first work posted, kept
// across logons, and ended with the process (or the object).
//
// A source (one session's content made ahead) posts turns: a turn runs the
// source's RunTurn once on one of the threads. A turn is posted when the
// source has work no turn of it is already at, so the threads are woken
// per batch of work, not per message. Withdraw takes back the source's
// turns not yet started and waits for those running; after it, no thread
// touches the source.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vq::mapi {

class ContentWorkers {
 public:
  class Source {
   public:
    // On a worker thread: does the source's queued work.
    virtual void RunTurn() = 0;

   protected:
    virtual ~Source() = default;
  };

  // The process's threads.
  static ContentWorkers& Shared();

  ContentWorkers() = default;
  ~ContentWorkers();
  ContentWorkers(const ContentWorkers&) = delete;
  ContentWorkers& operator=(const ContentWorkers&) = delete;

  // Posts turns of source, with at least threads threads there to take
  // them (fewer when the system gives no more; then a turn may wait for a
  // thread, or for ever when there is none).
  void Post(Source* source, size_t turns, size_t threads);
  void Withdraw(Source* source);

  // Threads started over the object's life.
  size_t started() const;

 private:
  void StartThreads(size_t threads);
  void Work(size_t index);

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a thread: a turn posted or ending
  std::condition_variable ended_;  // a withdrawer: a turn ended
  bool ending_ = false;
  size_t idle_ = 0;
  std::deque<Source*> turns_;
  std::vector<Source*> running_;  // by thread, the source of its turn (or null)
  std::vector<std::thread> threads_;
};

}  // namespace vq::mapi
