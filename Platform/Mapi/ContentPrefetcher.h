// Makes lab messages with their content ahead of the walk that copies them,
// on the process's content workers, as a mail server serves from its own
// processors while the client writes what it got.
//
// The walk's order is the order a folder's contents table handed its rows
// out (Listed), folder after folder as the walk goes through a mailbox: a
// folder's messages, then its subfolders by name, each with its own
// subfolders; then the next mailbox of the database, as the shell lists
// them. A folder not listed yet is taken to be listed as the walk sorts it
// (newest first); its listing, when it comes, confirms that or puts the
// window right. While messages are taken one after another in that order,
// the next ones are made ahead, across the end of a folder into the next
// folders, and across the end of the mailbox into the next ones: a window
// that starts at two messages and doubles with each message taken in order,
// up to a count of messages and of file bytes that hold whatever the
// folders' or the lab's size. A message the window holds further on is
// taken from it, what stood before it let go. A message taken out of order,
// or one the window does not hold, is made by the caller as it always was,
// and the window starts again where it is needed; so is a message whose
// making ahead failed, so that its failure is the caller's own.
//
// A session's walk ends with its mailbox, the next mailbox's walk comes in
// another session: EndSession keeps what was made ahead for later mailboxes
// (one window for the process), and ForSession gives it to the next session
// of the same lab. A session that ended in the middle of its mailbox keeps
// nothing.
//
// Thread-safe. The workers are shared (ContentWorkers) and outlive the
// object; after Stop, or with the object, none of them touches it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Lab/Lab.h"
#include "Platform/Mapi/ContentWorkers.h"
#include "Platform/Mapi/MemoryMessage.h"

namespace vq::mapi {

class ContentPrefetcher : private ContentWorkers::Source {
 public:
  struct Limits {
    size_t workers = 2;               // workers at this object's messages at once
    size_t messages = 32;             // made or being made ahead, at most
    uint64_t fileBytes = 8ull << 20;  // their files' sizes together (one message always)
  };
  struct Figures {
    size_t madeAhead = 0;     // messages a worker made
    size_t takenAhead = 0;    // of them, taken by the walk
    size_t dropped = 0;       // messages the window let go untaken (the walk went elsewhere)
    size_t peakMessages = 0;  // most messages in the window at once
    uint64_t peakBytes = 0;   // most file bytes in the window at once
    size_t pending = 0;       // messages in the window not made yet
  };

  // The window kept for lab by the last session that ended, else a new one.
  static std::shared_ptr<ContentPrefetcher> ForSession(const std::shared_ptr<lab::Lab>& lab);
  // The session is over: the window is kept for the next session when it
  // holds work for mailboxes after the one walked (true), else stopped.
  static bool EndSession(std::shared_ptr<ContentPrefetcher> prefetcher);

  explicit ContentPrefetcher(std::shared_ptr<lab::Lab> lab);
  ContentPrefetcher(std::shared_ptr<lab::Lab> lab, Limits limits, ContentWorkers* workers = &ContentWorkers::Shared());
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
  // Withdraws from the workers and drops what they made; later takes make
  // their messages themselves.
  void Stop();

  Figures figures() const;

 private:
  struct Entry;
  struct Plan;
  // A place in the walk: a position in a folder's plan.
  struct Step {
    const Plan* plan = nullptr;
    size_t position = 0;
  };

  Plan* FindPlan(const lab::Message& message, size_t* position);
  // The folder's plan: its listing's, else as the walk will list it (none
  // for a mailbox's root, which the walk lists no messages of).
  Plan* PlanOf(const lab::Folder& folder);
  // The walk's next message after position of folder (kNone: before its
  // first); false when there is none near.
  bool NextStep(const lab::Folder* folder, size_t position, Step* next);
  // Lets go of the window's first count messages.
  void DropFront(size_t count);
  void DropWindow();
  // True when the walk went through its mailbox and the window holds
  // messages of later ones only; lets go of the plans the window does not
  // use.
  bool KeepForLater();
  void Refill();
  void RunTurn() override;

  const std::shared_ptr<lab::Lab> lab_;
  const Limits limits_;
  ContentWorkers* const workers_;
  mutable std::mutex mutex_;
  std::condition_variable done_;  // a taker: a message made
  bool stopped_ = false;
  uint64_t listings_ = 0;
  // One per folder listed and not yet walked through.
  std::unordered_map<const lab::Folder*, std::unique_ptr<Plan>> plans_;
  const lab::Folder* walkFolder_ = nullptr;  // where the walk took its last message
  size_t walkPosition_ = 0;
  size_t ahead_ = 0;                           // how far past it the window reaches
  std::deque<std::shared_ptr<Entry>> window_;  // in the walk's order
  std::deque<std::shared_ptr<Entry>> queue_;   // not yet started, in order
  uint64_t windowBytes_ = 0;
  size_t turns_ = 0;    // workers' turns posted and not yet over
  size_t waiting_ = 0;  // takers waiting for a worker
  Figures figures_;
};

}  // namespace vq::mapi
