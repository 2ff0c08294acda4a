#include "Platform/Mapi/ContentPrefetcher.h"

#include <algorithm>
#include <system_error>

#include "Platform/Lab/LabProfile.h"
#include "Platform/Mapi/LabProperties.h"

namespace vq::mapi {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr uint32_t kNoRow = static_cast<uint32_t>(-1);
// The window's first step ahead; it doubles from there.
constexpr size_t kFirstStep = 2;

}  // namespace

struct ContentPrefetcher::Entry {
  enum class State { kQueued, kWorking, kDone };
  const lab::Message* message = nullptr;
  size_t position = 0;
  State state = State::kQueued;
  bool dropped = false;
  HRESULT result = E_FAIL;
  vq::com::ComPtr<MemoryMessage> made;
};

struct ContentPrefetcher::Plan {
  const lab::Folder* folder = nullptr;
  uint64_t listing = 0;
  // By row position, the index of the message in the folder; kNoRow: not
  // handed out yet, or a message made in the session.
  std::vector<uint32_t> order;
  size_t lastTaken = kNone;
  size_t ahead = 0;  // how far past lastTaken the window reaches

  const lab::Message* At(size_t position) const;
};

ContentPrefetcher::ContentPrefetcher(std::shared_ptr<lab::Lab> lab) : ContentPrefetcher(std::move(lab), Limits()) {}

ContentPrefetcher::ContentPrefetcher(std::shared_ptr<lab::Lab> lab, Limits limits)
    : lab_(std::move(lab)), limits_(limits) {}

ContentPrefetcher::~ContentPrefetcher() { Stop(); }

uint64_t ContentPrefetcher::NewListing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++listings_;
}

void ContentPrefetcher::Listed(uint64_t listing, const lab::Folder& folder, size_t first,
                               const std::vector<size_t>& rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  auto it = std::find_if(plans_.begin(), plans_.end(), [&](const auto& plan) { return plan->folder == &folder; });
  if (it == plans_.end()) {
    plans_.push_back(std::make_unique<Plan>());
    it = std::prev(plans_.end());
    (*it)->folder = &folder;
  }
  Plan* plan = it->get();
  if (plan->listing != listing || first == 0) {
    // A new listing of the folder: the walk starts again.
    if (windowPlan_ == plan) DropWindow();
    plan->listing = listing;
    plan->order.clear();
    plan->lastTaken = kNone;
    plan->ahead = 0;
  }
  if (plan->order.size() < first + rows.size()) plan->order.resize(first + rows.size(), kNoRow);
  for (size_t i = 0; i < rows.size(); ++i)
    plan->order[first + i] = rows[i] < folder.messages.size() ? static_cast<uint32_t>(rows[i]) : kNoRow;
}

const lab::Message* ContentPrefetcher::Plan::At(size_t position) const {
  if (position >= order.size() || order[position] == kNoRow) return nullptr;
  return folder->messages[order[position]].get();
}

ContentPrefetcher::Plan* ContentPrefetcher::FindPlan(const lab::Message& message, size_t* position) {
  Plan* found = nullptr;
  for (const auto& plan : plans_) {
    if (plan->folder != message.folder) continue;
    found = plan.get();
    const size_t next = plan->lastTaken == kNone ? 0 : plan->lastTaken + 1;
    if (plan->At(next) == &message) {
      *position = next;
      return found;
    }
  }
  if (!found) return nullptr;
  // Out of order: where the message stands in its folder's listing.
  const auto& messages = message.folder->messages;
  auto row = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.get() == &message; });
  if (row == messages.end()) return nullptr;
  auto at = std::find(found->order.begin(), found->order.end(), static_cast<uint32_t>(row - messages.begin()));
  if (at == found->order.end()) return nullptr;
  *position = static_cast<size_t>(at - found->order.begin());
  return found;
}

HRESULT ContentPrefetcher::Take(const lab::Message& message, vq::com::ComPtr<MemoryMessage>* made) {
  made->Reset();
  vq::com::ComPtr<MemoryMessage> ahead;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t position = 0;
    Plan* plan = stopped_ ? nullptr : FindPlan(message, &position);
    if (plan) {
      const bool inOrder = position == (plan->lastTaken == kNone ? 0 : plan->lastTaken + 1);
      plan->ahead = inOrder ? std::min(limits_.messages, plan->ahead ? plan->ahead * 2 : kFirstStep) : 0;
      plan->lastTaken = position;
      if (windowPlan_ != plan || !inOrder) DropWindow();
      windowPlan_ = plan;
      DropBefore(position);
      std::shared_ptr<Entry> mine;
      if (!window_.empty() && window_.front()->position == position) {
        mine = window_.front();
        window_.pop_front();
        windowBytes_ -= mine->message->size;
        if (mine->state == Entry::State::kQueued) {
          queue_.erase(std::find(queue_.begin(), queue_.end(), mine));
          mine.reset();  // made here, as soon as a worker would start it
        }
      }
      if (position + 1 == plan->order.size()) {
        // The walk is through the folder.
        windowPlan_ = nullptr;
        plans_.erase(std::find_if(plans_.begin(), plans_.end(), [&](const auto& p) { return p.get() == plan; }));
      } else {
        Refill(*plan);
      }
      if (mine) {
        ++waiting_;
        done_.wait(lock, [&] { return mine->state == Entry::State::kDone; });
        --waiting_;
        if (SUCCEEDED(mine->result) && mine->made) {
          ahead = std::move(mine->made);
          ++figures_.takenAhead;
        }
      }
    }
  }
  if (ahead) {
    *made = std::move(ahead);
    return S_OK;
  }
  return MakeReadyMessage(*lab_, message, made);
}

void ContentPrefetcher::DropWindow() { DropBefore(kNone); }

void ContentPrefetcher::DropBefore(size_t position) {
  while (!window_.empty() && window_.front()->position < position) {
    std::shared_ptr<Entry> entry = window_.front();
    window_.pop_front();
    windowBytes_ -= entry->message->size;
    entry->dropped = true;
    if (entry->state == Entry::State::kQueued) queue_.erase(std::find(queue_.begin(), queue_.end(), entry));
  }
}

void ContentPrefetcher::Refill(const Plan& plan) {
  const size_t end = std::min(plan.order.size(), plan.lastTaken + 1 + plan.ahead);
  size_t next = window_.empty() ? plan.lastTaken + 1 : window_.back()->position + 1;
  size_t queued = 0;
  for (; next < end && window_.size() < limits_.messages; ++next) {
    const lab::Message* message = plan.At(next);
    if (!message) break;
    if (!window_.empty() && windowBytes_ + message->size > limits_.fileBytes) break;
    auto entry = std::make_shared<Entry>();
    entry->message = message;
    entry->position = next;
    window_.push_back(entry);
    queue_.push_back(entry);
    windowBytes_ += message->size;
    ++queued;
  }
  figures_.peakMessages = std::max(figures_.peakMessages, window_.size());
  figures_.peakBytes = std::max(figures_.peakBytes, windowBytes_);
  if (!queued) return;
  StartWorkers();
  for (; queued; --queued) wake_.notify_one();
}

void ContentPrefetcher::StartWorkers() {
  while (workers_.size() < limits_.workers) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; a message none starts is made by its taker
    }
  }
}

void ContentPrefetcher::Work() {
  for (;;) {
    std::shared_ptr<Entry> entry;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      entry = queue_.front();
      queue_.pop_front();
      entry->state = Entry::State::kWorking;
    }
    vq::com::ComPtr<MemoryMessage> made;
    HRESULT result;
    {
      lab::LabProfile::Scope timed(lab::LabProfile::kAhead);
      result = MakeReadyMessage(*lab_, *entry->message, &made);
    }
    bool waited;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++figures_.madeAhead;
      if (!entry->dropped) {
        entry->made = std::move(made);
        entry->result = result;
      }
      entry->state = Entry::State::kDone;
      waited = waiting_ > 0;
    }
    if (waited) done_.notify_all();
    // A message dropped meanwhile goes here, outside the lock.
  }
}

void ContentPrefetcher::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    DropWindow();
    windowPlan_ = nullptr;
    plans_.clear();
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

ContentPrefetcher::Figures ContentPrefetcher::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return figures_;
}

}  // namespace vq::mapi
