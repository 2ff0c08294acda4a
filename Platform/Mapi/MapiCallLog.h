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

#include <cstring>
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
// The same for a call named by a literal, whose name is made only while
// some call may fail.
bool ShouldFail(const char* call, HRESULT* result);
// False while no call is made to fail: a caller may then skip making the
// names it would ask ShouldFail about.
bool CallsMayFail();

void LogCall(const std::string& line);
// A line that is made only when the log is read (most logs never are): the
// text make returns then.
void LogCallMadeLater(std::function<std::string()> make);
// A line as VqFormatNarrowString(format, args...) makes it, made when the
// log is read; the texts among args are copied now. format must outlive the
// log (a literal).
template <typename... Args>
void LogCallFormat(const char* format, const Args&... args);
std::vector<std::string> CallLog();
void ClearCallLog();
// The log lines that begin with the call's name.
std::vector<std::string> CallsOf(const std::string& call);

namespace call_log_detail {

// Makes a line from its format and the bytes its arguments were packed in.
using LineMaker = std::string (*)(const char* format, const char* packed);

// One line of the log being written: holds the log's lock from its start to
// its end, and packs the arguments straight into the log's bytes.
class LineWriter {
 public:
  LineWriter(LineMaker make, const char* format);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void Put(const void* bytes, size_t size) {
    if (heldSize_ + size > sizeof held_) Flush();
    if (size > sizeof held_) {
      bytes_->append(static_cast<const char*>(bytes), size);
      return;
    }
    std::memcpy(held_ + heldSize_, bytes, size);
    heldSize_ += size;
  }

 private:
  // Appends what is held to the log's bytes.
  void Flush();

  std::string* bytes_;  // the log's, while its lock is held
  // The bytes put, held until the line ends (or the room is full).
  char held_[256];
  size_t heldSize_ = 0;
};

// What an argument is kept as: its texts as strings, numbers as they are.
template <typename T, typename = void>
struct Kept;
template <>
struct Kept<const char*> {
  using Type = std::string;
};
template <>
struct Kept<char*> : Kept<const char*> {};
template <>
struct Kept<const char16_t*> {
  using Type = std::u16string;
};
template <>
struct Kept<char16_t*> : Kept<const char16_t*> {};
template <typename T>
struct Kept<T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>> {
  using Type = T;
};
template <typename T>
using KeptType = typename Kept<std::decay_t<T>>::Type;

template <typename Char>
void PutText(LineWriter* line, const Char* text, const Char* missing) {
  if (!text) text = missing;
  size_t length = 0;
  while (text[length]) ++length;
  line->Put(&length, sizeof length);
  line->Put(text, length * sizeof(Char));
}
inline void Put(LineWriter* line, const char* text) { PutText(line, text, "(null)"); }
inline void Put(LineWriter* line, const char16_t* text) { PutText(line, text, u"(null)"); }
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>>
void Put(LineWriter* line, T value) {
  line->Put(&value, sizeof value);
}

template <typename T>
T Take(const char** at) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>) {
    size_t length = 0;
    std::memcpy(&length, *at, sizeof length);
    *at += sizeof length;
    T text(length, typename T::value_type());
    std::memcpy(text.data(), *at, length * sizeof(typename T::value_type));
    *at += length * sizeof(typename T::value_type);
    return text;
  } else {
    T value;
    std::memcpy(&value, *at, sizeof value);
    *at += sizeof value;
    return value;
  }
}

inline const char* Passed(const std::string& text) { return text.c_str(); }
inline const char16_t* Passed(const std::u16string& text) { return text.c_str(); }
template <typename T>
T Passed(T value) {
  return value;
}

template <typename... Values>
std::string MakeLine(const char* format, const char* packed) {
  const char* at = packed;
  // Braced, the values are taken in the order they were put.
  std::tuple<Values...> values{Take<Values>(&at)...};
  (void)at;
  return std::apply([format](const auto&... v) { return VqFormatNarrowString(format, Passed(v)...); }, values);
}

}  // namespace call_log_detail

template <typename... Args>
void LogCallFormat(const char* format, const Args&... args) {
  call_log_detail::LineWriter line(&call_log_detail::MakeLine<call_log_detail::KeptType<Args>...>, format);
  (call_log_detail::Put(&line, static_cast<std::decay_t<const Args&>>(args)), ...);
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
