// Test interface shared by the EWS adapter stand-ins: a table of operations
// that a test makes fail. An operation is named as the caller sees it
// ("Connect", "GetFolder", "Load_2", ...); it answers the chosen HRESULT
// until the fault is cleared. The value kEmptyAnswer makes a call that
// returns an object or a text succeed with nothing in it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Platform/Win32/WinTypes.h"

namespace vq::ews {

class StandInFaults {
 public:
  static constexpr HRESULT kEmptyAnswer = 1;  // S_FALSE

  void Set(const std::string& operation, HRESULT result);
  void Clear();
  // True and the chosen result when the operation was made to fail.
  bool Find(const std::string& operation, HRESULT* result) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HRESULT> faults_;
};

// The faults of the EWS COM adapter stand-in.
StandInFaults& ComAdapterFaults();

// A fault for the life of a test's scope.
class ScopedFault {
 public:
  ScopedFault(StandInFaults& table, std::string operation, HRESULT result)
      : table_(table), operation_(std::move(operation)) {
    table_.Set(operation_, result);
  }
  ~ScopedFault() { table_.Set(operation_, 0); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  StandInFaults& table_;
  std::string operation_;
};

}  // namespace vq::ews
