#include "ExchangeBackup/MailAccess/CrashGuard.h"

#include <csignal>
#include <cstring>

namespace vq::mail {
namespace {

// A count and not a flag, so leaving an inner guard keeps the outer one active.
thread_local int t_activeGuards = 0;
// Holds the earlier handlers in the order of kSignals; OnFault relies on the shared index.
struct sigaction g_previous[4];
const int kSignals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void OnFault(int signal, siginfo_t* info, void* context) {
  if (t_activeGuards > 0) {
    // Unblock the signal: the handler is left by the exception, not by a
    // return, so the kernel would keep it blocked.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    throw MachineFault(signal);
  }
  for (int i = 0; i < 4; ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction& previous = g_previous[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
      previous.sa_handler(signal);
      return;
    }
  }
  // No earlier handler took the signal, so it is raised again with the default action.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallOnce() {
  // Made once by the first guard of any thread; every later guard only
  // checks that it was.
  static const bool installed = [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
    return true;
  }();
  (void)installed;
}

}  // namespace

GuardScope::GuardScope() {
  InstallOnce();
  ++t_activeGuards;
}

GuardScope::~GuardScope() { --t_activeGuards; }

}  // namespace vq::mail
