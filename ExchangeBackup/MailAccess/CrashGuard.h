// The catch-all guard around the mail layer's public methods. A machine
// fault inside a guarded body (a bad pointer, a division by zero) becomes an
// exception the guard catches: the mail layer is built with
// -fnon-call-exceptions and a signal handler turns the fault into a
// MachineFault while a guard is active on the thread. The stand-ins below
// the guards (Platform/) are built with the same flag, so a fault inside
// them unwinds to the guard too instead of ending the process. Either way the guard
// writes the crash line naming the method and its line, and the method
// returns its failure value; locks held by scoped guards are left during
// the unwinding.
#pragma once

#include "ExchangeBackup/MailAccess/MailLog.h"

#include <exception>
#include <utility>

class MachineFault : public std::exception {
 public:
  explicit MachineFault(int signal) : signal_(signal) {}
  int Signal() const { return signal_; }
  const char* what() const noexcept override { return "machine fault"; }

 private:
  int signal_;
};

namespace vq::mail {

// Counts the active guards of the thread; the fault handler throws only
// inside one (elsewhere a fault ends the process as usual).
class GuardScope {
 public:
  GuardScope();
  ~GuardScope();
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
};

// Runs body; on any exception or machine fault writes the crash line with
// method and line and returns failure.
template <class Result, class Body>
Result Guarded(const char16_t* method, int line, Result failure, Body&& body) {
  try {
    GuardScope scope;
    return std::forward<Body>(body)();
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, line);
    return failure;
  }
}

// The same for a body without a result: a fault only writes the crash line.
template <class Body>
void Guarded(const char16_t* method, int line, Body&& body) {
  try {
    GuardScope scope;
    std::forward<Body>(body)();
  } catch (...) {
    WriteMailLog(MAIL_CRASH_LINE, method, line);
  }
}

}  // namespace vq::mail
