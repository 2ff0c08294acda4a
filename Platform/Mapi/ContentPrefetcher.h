// Makes lab messages with their content ahead of the walk that copies them,
// on a few worker threads of the session, as a mail server serves from its
// own processors while the client writes what it got.
//
// The walk's order is the order a folder's contents table handed its rows
// out (Listed). While messages are taken one after another in that order,
// the next ones are made ahead: a window that starts at two messages and
// doubles with each message taken in order, up to a count of messages and of
// file bytes that hold whatever the folder's or the lab's size. A message
// taken out of order, or one no listing handed out, is made by the caller as
// it always was, and the window stays where it is needed; so is a message
// whose making ahead failed, so that its failure is the caller's own.
//
// Thread-safe. Workers start at the first message made ahead and end at Stop
// or with the object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/MemoryMessage.h"

namespace vq::mapi {

class ContentPrefetcher {
 public:
  struct Limits {
    size_t workers = 2;
    size_t messages = 32;             // made or being made ahead, at most
    uint64_t fileBytes = 8ull << 20;  // their files' sizes together (one message always)
  };
  struct Figures {
    size_t madeAhead = 0;     // messages a worker made
    size_t takenAhead = 0;    // of them, taken by the walk
    size_t peakMessages = 0;  // most messages in the window at once
    uint64_t peakBytes = 0;   // most file bytes in the window at once
  };

  explicit ContentPrefetcher(std::shared_ptr<lab::Lab> lab);
  ContentPrefetcher(std::shared_ptr<lab::Lab> lab, Limits limits);
  ~ContentPrefetcher();
  ContentPrefetcher(const ContentPrefetcher&) = delete;
  ContentPrefetcher& operator=(const ContentPrefetcher&) = delete;

  // An id for one contents table's listing.
  uint64_t NewListing();
  // A listing of folder handed out these rows from row position first on:
  // indexes of folder.messages (others are messages made in the session).
  // Position 0, or another listing of the folder, starts its walk again.
  void Listed(uint64_t listing, const lab::Folder& folder, size_t first, const std::vector<size_t>& rows);
  // The message made with its content: from the window when it was made
  // ahead (waiting for the worker at it), else made here.
  HRESULT Take(const lab::Message& message, vq::com::ComPtr<MemoryMessage>* made);
  // Ends the workers and drops what they made; later takes make their
  // messages themselves.
  void Stop();

  Figures figures() const;

 private:
  struct Entry;
  struct Plan;

  Plan* FindPlan(const lab::Message& message, size_t* position);
  void DropWindow();
  void DropBefore(size_t position);
  void Refill(const Plan& plan);
  void StartWorkers();
  void Work();

  const std::shared_ptr<lab::Lab> lab_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a worker: work queued or stopping
  std::condition_variable done_;  // a taker: a message made
  bool stopped_ = false;
  uint64_t listings_ = 0;
  std::vector<std::unique_ptr<Plan>> plans_;   // one per folder listed and not yet walked through
  const Plan* windowPlan_ = nullptr;           // the plan the window holds messages of
  std::deque<std::shared_ptr<Entry>> window_;  // by position in that plan
  std::deque<std::shared_ptr<Entry>> queue_;   // not yet started, in order
  uint64_t windowBytes_ = 0;
  size_t waiting_ = 0;  // takers waiting for a worker
  Figures figures_;
  std::vector<std::thread> workers_;
};

}  // namespace vq::mapi
