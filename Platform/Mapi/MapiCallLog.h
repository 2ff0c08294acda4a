// Test interface of the mail-store stand-in: a log of the calls made on it,
// with the flags and names they were given, and switches that make a call
// fail.
//
// Calls are named as the interfaces name them ("MAPILogonEx",
// "IMAPISession::OpenMsgStore", "IMAPITable::QueryRows", ...). A log line is
// the call's name followed by its arguments, for example
//   MAPILogonEx profile=QuenfieldProfile flags=0x80018022
//   IExchangeManageStore::CreateStoreEntryID store=/o=... mailbox=/o=... flags=0x9
// Secrets (passwords) never appear in the log. It keeps the latest 10,000
// to 20,000 lines. A process also starts with the switches that
// VQ_MAPI_FAULT lists (";"-separated "call [skip [count]]", each failing
// with MAPI_E_CALL_FAILED).
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/WinTypes.h"

namespace vq::mapi {

// Makes the named call fail with result (table calls also answer to
// "<call>:<table>", for example "IMAPITable::QueryRows:contents"): the calls after the first skip
// ones, count times (-1: every time from then on).
void FailCall(const std::string& call, HRESULT result, int skip = 0, int count = -1);
void ClearFaults();
// The stand-in's own test: true and the result when the call is to fail now
// (each test counts as one call).
bool ShouldFail(const std::string& call, HRESULT* result);

void LogCall(const std::string& line);
std::vector<std::string> CallLog();
void ClearCallLog();
// The log lines that begin with the call's name.
std::vector<std::string> CallsOf(const std::string& call);

// Scoped fault for a test.
class FaultScope {
 public:
  FaultScope(const std::string& call, HRESULT result, int skip = 0, int count = -1) {
    FailCall(call, result, skip, count);
  }
  ~FaultScope() { ClearFaults(); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace vq::mapi
