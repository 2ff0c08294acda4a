#include "Platform/Mapi/ContentPrefetcher.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "Platform/Lab/LabProfile.h"
#include "Platform/Mapi/LabProperties.h"

namespace vq::mapi {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr uint32_t kNoRow = static_cast<uint32_t>(-1);
// The window's first step ahead; it doubles from there.
constexpr size_t kFirstStep = 2;
// Folders without listed messages the window passes over at one refill.
constexpr size_t kFoldersPassed = 64;

// The messages a window at its full reach is topped up by at once.
size_t RefillBatch(const ContentPrefetcher::Limits& limits) { return std::max<size_t>(1, limits.messages / 4); }

// The child of parent the walk takes after child after (null: the first),
// by name as the walk orders them; null when there is none.
const lab::Folder* ChildAfter(const lab::Folder& parent, const lab::Folder* after) {
  const lab::Folder* best = nullptr;
  for (const auto& child : parent.children) {
    if (after && !(after->displayName < child->displayName)) continue;
    if (!best || child->displayName < best->displayName) best = child.get();
  }
  return best;
}

// The mailbox the backup walks after mailbox: the next of its database that
// has folders; null at the database's end.
const lab::Mailbox* MailboxAfter(const lab::Mailbox* mailbox) {
  if (!mailbox || !mailbox->database) return nullptr;
  const auto& all = mailbox->database->mailboxes;
  auto at = std::find_if(all.begin(), all.end(), [&](const auto& m) { return m.get() == mailbox; });
  if (at == all.end()) return nullptr;
  for (++at; at != all.end(); ++at) {
    if ((*at)->root && (*at)->valid && !(*at)->disconnected) return at->get();
  }
  return nullptr;
}

// The folder the walk takes after folder: its first subfolder, else the
// next subfolder of the nearest parent that has one, else the root of the
// next mailbox.
const lab::Folder* FolderAfter(const lab::Folder* folder) {
  if (const lab::Folder* child = ChildAfter(*folder, nullptr)) return child;
  for (; folder->parent; folder = folder->parent) {
    if (const lab::Folder* next = ChildAfter(*folder->parent, folder)) return next;
  }
  const lab::Mailbox* next = MailboxAfter(folder->mailbox);
  return next ? next->root.get() : nullptr;
}

// The window kept between sessions.
struct Kept {
  std::mutex mutex;
  std::shared_ptr<ContentPrefetcher> prefetcher;
};

Kept& TheKept() {
  // Made after the workers, so that it goes before them at the end.
  ContentWorkers::Shared();
  static Kept kept;
  return kept;
}

}  // namespace

struct ContentPrefetcher::Entry {
  enum class State { kQueued, kWorking, kDone };
  const lab::Message* message = nullptr;
  Step step;
  State state = State::kQueued;
  bool dropped = false;
  HRESULT result = E_FAIL;
  vq::com::ComPtr<MemoryMessage> made;
};

struct ContentPrefetcher::Plan {
  const lab::Folder* folder = nullptr;
  uint64_t listing = 0;
  bool guessed = false;  // the order the walk's listing will have, not listed yet
  // By row position, the index of the message in the folder; kNoRow: not
  // handed out yet, or a message made in the session.
  std::vector<uint32_t> order;

  const lab::Message* At(size_t position) const;
};

std::shared_ptr<ContentPrefetcher> ContentPrefetcher::ForSession(const std::shared_ptr<lab::Lab>& lab) {
  std::shared_ptr<ContentPrefetcher> kept;
  {
    Kept& slot = TheKept();
    std::lock_guard<std::mutex> lock(slot.mutex);
    kept.swap(slot.prefetcher);
  }
  if (kept && kept->lab_ == lab) return kept;
  if (kept) kept->Stop();
  return std::make_shared<ContentPrefetcher>(lab);
}

bool ContentPrefetcher::EndSession(std::shared_ptr<ContentPrefetcher> prefetcher) {
  if (!prefetcher) return false;
  const bool keep = prefetcher->workers_ == &ContentWorkers::Shared() && prefetcher->KeepForLater();
  if (keep) {
    Kept& slot = TheKept();
    std::lock_guard<std::mutex> lock(slot.mutex);
    prefetcher.swap(slot.prefetcher);
  }
  // The one not kept (or the one the slot held before) stops.
  if (prefetcher) prefetcher->Stop();
  return keep;
}

ContentPrefetcher::ContentPrefetcher(std::shared_ptr<lab::Lab> lab) : ContentPrefetcher(std::move(lab), Limits()) {}

ContentPrefetcher::ContentPrefetcher(std::shared_ptr<lab::Lab> lab, Limits limits, ContentWorkers* workers)
    : lab_(std::move(lab)), limits_(limits), workers_(workers) {}

ContentPrefetcher::~ContentPrefetcher() { Stop(); }

uint64_t ContentPrefetcher::NewListing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++listings_;
}

void ContentPrefetcher::Listed(uint64_t listing, const lab::Folder& folder, size_t first,
                               const std::vector<size_t>& rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  std::unique_ptr<Plan>& slot = plans_[&folder];
  if (!slot) {
    slot = std::make_unique<Plan>();
    slot->folder = &folder;
  }
  Plan* plan = slot.get();
  if (plan->guessed) {
    // Listed as the walk was taken to list it: the window stays.
    bool same = first + rows.size() <= plan->order.size();
    for (size_t i = 0; same && i < rows.size(); ++i) same = plan->order[first + i] == rows[i];
    plan->guessed = false;
    if (same) {
      plan->listing = listing;
      return;
    }
    plan->listing = 0;  // listed otherwise: as a new listing below
  }
  if (plan->listing != listing || first == 0) {
    // A new listing of the folder: the walk starts again.
    if (std::any_of(window_.begin(), window_.end(), [&](const auto& entry) { return entry->step.plan == plan; }))
      DropWindow();
    plan->listing = listing;
    plan->order.clear();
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
  auto found = plans_.find(message.folder);
  if (found == plans_.end()) return nullptr;
  Plan* plan = found->second.get();
  // Where the message stands in its folder's listing.
  const auto& messages = message.folder->messages;
  auto row = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.get() == &message; });
  if (row == messages.end()) return nullptr;
  auto at = std::find(plan->order.begin(), plan->order.end(), static_cast<uint32_t>(row - messages.begin()));
  if (at == plan->order.end()) return nullptr;
  *position = static_cast<size_t>(at - plan->order.begin());
  return plan;
}

ContentPrefetcher::Plan* ContentPrefetcher::PlanOf(const lab::Folder& folder) {
  auto found = plans_.find(&folder);
  if (found != plans_.end()) return found->second.get();
  if (!folder.parent || folder.messages.empty()) return nullptr;
  auto plan = std::make_unique<Plan>();
  plan->folder = &folder;
  plan->guessed = true;
  // The walk sorts a folder's listing newest first, keeping the folder's
  // order among messages of one time.
  plan->order.resize(folder.messages.size());
  std::iota(plan->order.begin(), plan->order.end(), 0u);
  std::stable_sort(plan->order.begin(), plan->order.end(), [&](uint32_t a, uint32_t b) {
    return folder.messages[a]->deliveryTime > folder.messages[b]->deliveryTime;
  });
  return (plans_[&folder] = std::move(plan)).get();
}

bool ContentPrefetcher::NextStep(const lab::Folder* folder, size_t position, Step* next) {
  if (!folder) return false;
  auto found = plans_.find(folder);
  if (found != plans_.end()) {
    const Plan& plan = *found->second;
    const size_t after = position == kNone ? 0 : position + 1;
    if (after < plan.order.size()) {
      *next = Step{&plan, after};
      return plan.At(after) != nullptr;
    }
  }
  const lab::Folder* passed = folder;
  for (size_t i = 0; i < kFoldersPassed; ++i) {
    passed = FolderAfter(passed);
    if (!passed) return false;
    const Plan* plan = PlanOf(*passed);
    if (!plan || plan->order.empty()) continue;
    *next = Step{plan, 0};
    return plan->At(0) != nullptr;
  }
  return false;
}

HRESULT ContentPrefetcher::Take(const lab::Message& message, vq::com::ComPtr<MemoryMessage>* made) {
  made->Reset();
  vq::com::ComPtr<MemoryMessage> ahead;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<Entry> mine;
    Step step;
    bool inOrder = false;
    if (stopped_) {
      // Made here.
    } else if (auto held = std::find_if(window_.begin(), window_.end(),
                                        [&](const auto& entry) { return entry->message == &message; });
               held != window_.end()) {
      // What stands before it in the window was not taken in time.
      DropFront(static_cast<size_t>(held - window_.begin()));
      mine = window_.front();
      window_.pop_front();
      windowBytes_ -= message.size;
      step = mine->step;
      inOrder = true;
      if (mine->state == Entry::State::kQueued) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), mine));
        mine.reset();  // made here, as soon as a worker would start it
      }
    } else if ((step.plan = FindPlan(message, &step.position))) {
      Step expected;
      inOrder = window_.empty() && NextStep(walkFolder_, walkPosition_, &expected) && expected.plan == step.plan &&
                expected.position == step.position;
      if (!inOrder) DropWindow();
    }
    if (step.plan) {
      // Out of order, the window starts again: at a folder's first message
      // as a walk of the folder, elsewhere once the walk goes on in order.
      ahead_ = inOrder              ? std::min(limits_.messages, ahead_ ? ahead_ * 2 : kFirstStep)
               : step.position == 0 ? kFirstStep
                                    : 0;
      walkFolder_ = step.plan->folder;
      walkPosition_ = step.position;
      // The walk is through the folder.
      if (step.position + 1 == step.plan->order.size()) plans_.erase(walkFolder_);
      Refill();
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
  if (ahead) {
    *made = std::move(ahead);
    return S_OK;
  }
  return MakeReadyMessage(*lab_, message, made);
}

void ContentPrefetcher::DropFront(size_t count) {
  for (; count > 0 && !window_.empty(); --count) {
    const std::shared_ptr<Entry>& entry = window_.front();
    entry->dropped = true;
    if (entry->state == Entry::State::kQueued) queue_.erase(std::find(queue_.begin(), queue_.end(), entry));
    windowBytes_ -= entry->message->size;
    ++figures_.dropped;
    window_.pop_front();
  }
}

void ContentPrefetcher::DropWindow() { DropFront(window_.size()); }

bool ContentPrefetcher::KeepForLater() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || !walkFolder_) return false;
  const lab::Mailbox* walked = walkFolder_->mailbox;
  // The window is in the walk's order: while it holds messages of the
  // mailbox walked, the walk ended in the middle of it.
  if (window_.empty() || window_.front()->message->folder->mailbox == walked) return false;
  // Of the plans, those of the window's messages are kept; the others are
  // this session's (made again by a listing, or guessed, when needed).
  std::unordered_set<const Plan*> used;
  for (const std::shared_ptr<Entry>& entry : window_) used.insert(entry->step.plan);
  for (auto plan = plans_.begin(); plan != plans_.end();) {
    plan = used.count(plan->second.get()) ? std::next(plan) : plans_.erase(plan);
  }
  return true;
}

void ContentPrefetcher::Refill() {
  const size_t reach = std::min(ahead_, limits_.messages);
  // At its full reach the window is topped up a batch at a time, so that
  // the workers are woken once a batch, not once a message.
  if (reach == limits_.messages && window_.size() + RefillBatch(limits_) > reach) return;
  size_t queued = 0;
  while (window_.size() < reach) {
    Step next;
    const bool known = window_.empty()
                           ? NextStep(walkFolder_, walkPosition_, &next)
                           : NextStep(window_.back()->step.plan->folder, window_.back()->step.position, &next);
    if (!known) break;
    const lab::Message* message = next.plan->At(next.position);
    if (!window_.empty() && windowBytes_ + message->size > limits_.fileBytes) break;
    auto entry = std::make_shared<Entry>();
    entry->message = message;
    entry->step = next;
    window_.push_back(entry);
    queue_.push_back(entry);
    windowBytes_ += message->size;
    ++queued;
  }
  figures_.peakMessages = std::max(figures_.peakMessages, window_.size());
  figures_.peakBytes = std::max(figures_.peakBytes, windowBytes_);
  if (!queued) return;
  // A turn for each worker wanted and not yet at the queue.
  const size_t wanted = std::min(queue_.size(), limits_.workers);
  if (wanted > turns_) {
    workers_->Post(this, wanted - turns_, limits_.workers);
    turns_ = wanted;
  }
}

void ContentPrefetcher::RunTurn() {
  for (;;) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_ || queue_.empty()) {
        --turns_;
        return;
      }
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    DropWindow();
    plans_.clear();
    walkFolder_ = nullptr;
  }
  workers_->Withdraw(this);
}

ContentPrefetcher::Figures ContentPrefetcher::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Figures figures = figures_;
  figures.pending = static_cast<size_t>(std::count_if(
      window_.begin(), window_.end(), [](const auto& entry) { return entry->state != Entry::State::kDone; }));
  return figures;
}

}  // namespace vq::mapi
