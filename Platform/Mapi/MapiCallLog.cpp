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

// A line: a format with the bytes its arguments were packed in, from
// begin of the log's bytes; or, without make, the maker at begin of the
// log's makers. Both are counted from the first ever kept.
struct Line {
  call_log_detail::LineMaker make = nullptr;
  const char* format = nullptr;
  size_t begin = 0;
};

struct Registry {
  std::mutex mutex;
  std::multimap<std::string, Fault> faults;
  // Whether faults holds any: most processes make no call fail, and every
  // call asks.
  std::atomic<bool> anyFaults{false};
  // Each line as what makes it, so that a line is made only when it is
  // read.
  std::deque<Line> log;
  std::string bytes;
  size_t bytesDropped = 0;
  std::deque<std::function<std::string()>> makers;
  size_t makersDropped = 0;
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

// The log keeps the latest lines only, so that a long run (a backup of a
// large lab) does not grow it without end.
constexpr size_t kMaxLogLines = 20000;

// Drops the older half of a full log, with the bytes of its lines.
void MakeRoom(Registry* r) {
  if (r->log.size() < kMaxLogLines) return;
  r->log.erase(r->log.begin(), r->log.begin() + kMaxLogLines / 2);
  size_t keptBytes = r->bytesDropped + r->bytes.size();
  size_t keptMakers = r->makersDropped + r->makers.size();
  bool bytesFound = false, makersFound = false;
  for (auto line = r->log.begin(); line != r->log.end() && !(bytesFound && makersFound); ++line) {
    if (line->make && !bytesFound) {
      keptBytes = line->begin;
      bytesFound = true;
    } else if (!line->make && !makersFound) {
      keptMakers = line->begin;
      makersFound = true;
    }
  }
  r->bytes.erase(0, keptBytes - r->bytesDropped);
  r->bytesDropped = keptBytes;
  r->makers.erase(r->makers.begin(), r->makers.begin() + static_cast<std::ptrdiff_t>(keptMakers - r->makersDropped));
  r->makersDropped = keptMakers;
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

bool ShouldFail(const char* call, HRESULT* result) { return CallsMayFail() && ShouldFail(std::string(call), result); }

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

void LogCallMadeLater(std::function<std::string()> make) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  MakeRoom(&r);
  Line line;
  line.begin = r.makersDropped + r.makers.size();
  r.makers.push_back(std::move(make));
  r.log.push_back(line);
}

void LogCall(const std::string& line) {
  LogCallMadeLater([line] { return line; });
}

namespace call_log_detail {

LineWriter::LineWriter(LineMaker make, const char* format) {
  Registry& r = TheRegistry();
  r.mutex.lock();
  MakeRoom(&r);
  Line line;
  line.make = make;
  line.format = format;
  line.begin = r.bytesDropped + r.bytes.size();
  r.log.push_back(line);
  bytes_ = &r.bytes;
}

LineWriter::~LineWriter() {
  Flush();
  TheRegistry().mutex.unlock();
}

void LineWriter::Flush() {
  bytes_->append(held_, heldSize_);
  heldSize_ = 0;
}

}  // namespace call_log_detail

std::vector<std::string> CallLog() {
  std::deque<Line> lines;
  std::string bytes;
  size_t bytesDropped = 0;
  std::deque<std::function<std::string()>> makers;
  size_t makersDropped = 0;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    lines = r.log;
    bytes = r.bytes;
    bytesDropped = r.bytesDropped;
    makers = r.makers;
    makersDropped = r.makersDropped;
  }
  std::vector<std::string> made;
  made.reserve(lines.size());
  for (const Line& line : lines)
    made.push_back(line.make ? line.make(line.format, bytes.data() + (line.begin - bytesDropped))
                             : makers[line.begin - makersDropped]());
  return made;
}

void ClearCallLog() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.log.clear();
  r.bytesDropped += r.bytes.size();
  r.bytes.clear();
  r.makersDropped += r.makers.size();
  r.makers.clear();
}

std::vector<std::string> CallsOf(const std::string& call) {
  std::vector<std::string> out;
  // Works on a copy, so the mutex is not held while matching.
  for (const std::string& line : CallLog())
    if (line.compare(0, call.size(), call) == 0 && (line.size() == call.size() || line[call.size()] == ' '))
      out.push_back(line);
  return out;
}

}  // namespace vq::mapi
