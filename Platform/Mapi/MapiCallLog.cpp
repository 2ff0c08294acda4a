#include "Platform/Mapi/MapiCallLog.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

namespace vq::mapi {

namespace {

struct Fault {
  HRESULT result = 0;
  int skip = 0;
  int count = -1;
};

struct Registry {
  std::mutex mutex;
  std::multimap<std::string, Fault> faults;
  // Whether faults holds any: most processes make no call fail, and every
  // call asks.
  std::atomic<bool> anyFaults{false};
  // Each line as its maker, so that a line is made only when it is read.
  std::deque<std::function<std::string()>> log;
};

// VQ_MAPI_FAULT: a ";"-separated list of "call [skip [count]]", each a
// call that fails with MAPI_E_CALL_FAILED as FailCall makes it, so that a
// whole backup in a process of its own (vqhost) can meet a failing store.
void AddFaultsOfEnvironment(Registry* registry) {
  const char* text = std::getenv("VQ_MAPI_FAULT");
  if (text == nullptr) return;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ';');) {
    std::stringstream words(item);
    std::string call;
    Fault fault;
    fault.result = static_cast<HRESULT>(0x80004005);
    if (!(words >> call)) continue;
    if (words >> fault.skip) words >> fault.count;
    registry->faults.emplace(call, fault);
  }
  registry->anyFaults = !registry->faults.empty();
}

Registry& TheRegistry() {
  static Registry* registry = [] {
    Registry* made = new Registry;
    AddFaultsOfEnvironment(made);
    return made;
  }();
  return *registry;
}

}  // namespace

void FailCall(const std::string& call, HRESULT result, int skip, int count) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.faults.emplace(call, Fault{result, skip, count});
  r.anyFaults = true;
}

void ClearFaults() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.faults.clear();
  r.anyFaults = false;
}

bool CallsMayFail() { return TheRegistry().anyFaults.load(std::memory_order_acquire); }

bool ShouldFail(const std::string& call, HRESULT* result) {
  Registry& r = TheRegistry();
  if (!r.anyFaults.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(r.mutex);
  auto range = r.faults.equal_range(call);
  for (auto it = range.first; it != range.second; ++it) {
    Fault& fault = it->second;
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.count == 0) continue;
    if (fault.count > 0) --fault.count;
    if (result) *result = fault.result;
    return true;
  }
  return false;
}

// The log keeps the latest lines only, so that a long run (a backup of a
// large lab) does not grow it without end.
constexpr size_t kMaxLogLines = 20000;

void LogCallMadeLater(std::function<std::string()> make) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.log.size() >= kMaxLogLines) r.log.erase(r.log.begin(), r.log.begin() + kMaxLogLines / 2);
  r.log.push_back(std::move(make));
}

void LogCall(const std::string& line) {
  LogCallMadeLater([line] { return line; });
}

std::vector<std::string> CallLog() {
  std::deque<std::function<std::string()>> makers;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    makers = r.log;
  }
  std::vector<std::string> lines;
  lines.reserve(makers.size());
  for (const auto& make : makers) lines.push_back(make());
  return lines;
}

void ClearCallLog() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.log.clear();
}

std::vector<std::string> CallsOf(const std::string& call) {
  std::vector<std::string> out;
  for (const std::string& line : CallLog())
    if (line.compare(0, call.size(), call) == 0 && (line.size() == call.size() || line[call.size()] == ' '))
      out.push_back(line);
  return out;
}

}  // namespace vq::mapi
