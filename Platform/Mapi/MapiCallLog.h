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

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Win32/WideFormat.h"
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
// False while no call is made to fail: a caller may then skip making the
// names it would ask ShouldFail about.
bool CallsMayFail();

void LogCall(const std::string& line);
// A line that is made only when the log is read (most logs never are): the
// text make returns then.
void LogCallMadeLater(std::function<std::string()> make);
// A line as VqFormatNarrowString(format, args...) makes it, made when the
// log is read; the texts among args are copied now.
template <typename... Args>
void LogCallFormat(const char* format, const Args&... args);
std::vector<std::string> CallLog();
void ClearCallLog();
// The log lines that begin with the call's name.
std::vector<std::string> CallsOf(const std::string& call);

namespace call_log_detail {

inline std::string Kept(const char* text) { return text ? std::string(text) : std::string("(null)"); }
inline std::u16string Kept(const char16_t* text) { return text ? std::u16string(text) : std::u16string(u"(null)"); }
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>>
T Kept(T value) {
  return value;
}
inline const char* Passed(const std::string& text) { return text.c_str(); }
inline const char16_t* Passed(const std::u16string& text) { return text.c_str(); }
template <typename T>
T Passed(T value) {
  return value;
}

}  // namespace call_log_detail

template <typename... Args>
void LogCallFormat(const char* format, const Args&... args) {
  LogCallMadeLater([format, kept = std::make_tuple(call_log_detail::Kept(args)...)] {
    return std::apply(
        [format](const auto&... values) { return VqFormatNarrowString(format, call_log_detail::Passed(values)...); },
        kept);
  });
}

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
