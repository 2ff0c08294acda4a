#include "Platform/Mapi/ReadyMessages.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Lab/LabProfile.h"
#include "Platform/Mapi/ContentPrefetcher.h"
#include "Platform/Mapi/LabProperties.h"

namespace vq::mapi {

namespace {

struct Cache {
  std::mutex mutex;
  std::weak_ptr<lab::Lab> filledFor;  // a lab gone is never taken for a new one
  std::map<const lab::Message*, vq::com::ComPtr<MemoryMessage>> messages;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // lives to the end of the process
  return *cache;
}

// Every message of the lab, made on a few threads as the content made ahead
// of a walk is.
void Fill(const std::shared_ptr<lab::Lab>& shared, Cache* cache) {
  const lab::Lab& lab = *shared;
  lab::LabProfile::Scope timed(lab::LabProfile::kReady);
  cache->messages.clear();
  std::vector<const lab::Message*> all;
  std::function<void(const lab::Folder&)> visit = [&](const lab::Folder& folder) {
    for (const auto& message : folder.messages) all.push_back(message.get());
    for (const auto& child : folder.children) visit(*child);
  };
  for (const lab::Mailbox* mailbox : lab.Mailboxes()) {
    if (mailbox->root) visit(*mailbox->root);
  }
  std::vector<vq::com::ComPtr<MemoryMessage>> made(all.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < all.size(); i = next++) MakeReadyMessage(lab, *all[i], &made[i]);
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < ContentPrefetcher::Limits().workers; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // this thread makes the rest
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  for (size_t i = 0; i < all.size(); ++i) {
    if (made[i]) cache->messages[all[i]] = std::move(made[i]);
  }
  cache->filledFor = shared;
}

}  // namespace

bool ReadyMessages::On() {
  static const bool on = [] {
    const char* value = std::getenv("VQ_LAB_READY_MESSAGES");
    return value && std::strcmp(value, "1") == 0;
  }();
  return on;
}

MemoryMessage* ReadyMessages::Find(const std::shared_ptr<lab::Lab>& lab, const lab::Message* message) {
  if (!On() || !lab) return nullptr;
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.filledFor.lock() != lab) Fill(lab, &cache);
  auto it = cache.messages.find(message);
  return it == cache.messages.end() ? nullptr : it->second.Get();
}

}  // namespace vq::mapi
