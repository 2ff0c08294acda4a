/*
 * Keeps a mutex-guarded table from operation name to HRESULT, which one thread can change while
 * another looks it up; setting 0 erases the entry, so a result that Find hands out is never 0.
 */
#include "Platform/Ews/StandInFaults.h"

namespace vq::ews {

void StandInFaults::Set(const std::string& operation, HRESULT result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (result == 0) {
    faults_.erase(operation);
  } else {
    faults_[operation] = result;
  }
}

void StandInFaults::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

bool StandInFaults::Find(const std::string& operation, HRESULT* result) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = faults_.find(operation);
  if (it == faults_.end()) return false;
  *result = it->second;
  return true;
}

StandInFaults& ComAdapterFaults() {
  static StandInFaults faults;
  return faults;
}

}  // namespace vq::ews
