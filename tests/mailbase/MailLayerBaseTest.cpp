// The mail layer's diagnostic lines, crash guard and locks.
#include "ExchangeBackup/MailAccess/CrashGuard.h"
#include "ExchangeBackup/MailAccess/MailLog.h"
#include "ExchangeBackup/MailAccess/NamedLock.h"
#include "ExchangeBackup/MailAccess/RWLock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

TEST(MailLog, WritesOneLevelZeroLineOfModule101AndCutsLongTexts) {
  LogCapture logs;
  EXPECT_EQ(9, WriteMailLog(u"%s=%d", u"answer", 42));  // "answer=42"
  std::u16string longText(2500, u'x');
  int count = WriteMailLog(u"%s", longText.c_str());
  EXPECT_LT(count, 0);  // the formatter's result for a cut text
  std::vector<std::string> lines = logs.DiagLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("0\t101\t[Halvard] answer=42", lines[0]);
  EXPECT_EQ("0\t101\t[Halvard] " + std::string(2000, 'x'), lines[1]);
}

// True when another thread can take the lock now.
bool FreeForAnotherThread(NamedLock& lock) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    NamedLockGuard guard(&lock, u"other");
    taken = true;
  });
  other.join();
  return taken;
}

// An address no page is mapped at (not null, which the sanitizers would
// report before the machine does).
[[maybe_unused]] volatile uintptr_t g_nowhere = 64;

TEST(CrashGuard, FaultsAndExceptionsEndInOneCrashLineAndTheFailureValue) {
  LogCapture logs;
  NamedLock lock;
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
  // The thread checker rejects any allocation in a signal handler, the
  // thrown fault's included, and clang cannot unwind from a faulting
  // instruction (it has no non-call exceptions): the fault half runs in the
  // other GCC builds.
  int afterFault = vq::mail::Guarded(u"MapiMailFolder::ReleaseRef", 76, -1, [&]() -> int {
    NamedLockGuard guard(&lock, u"test");
    throw MachineFault(11);
  });
#else
  int afterFault = vq::mail::Guarded(u"MapiMailFolder::ReleaseRef", 76, -1, [&] {
    NamedLockGuard guard(&lock, u"test");
    return *reinterpret_cast<volatile int*>(g_nowhere);  // an access violation
  });
#endif
  EXPECT_EQ(-1, afterFault);
  int afterThrow =
      vq::mail::Guarded(u"MapiMailMessage::WriteMsg", 371, -2, []() -> int { throw std::runtime_error("bad"); });
  EXPECT_EQ(-2, afterThrow);
  EXPECT_EQ(7, vq::mail::Guarded(u"Fine::Call", 1, -1, [] { return 7; }));
  std::vector<std::string> lines = logs.DiagLines();
  EXPECT_EQ(1, CountContaining(lines, "crashed at function[MapiMailFolder::ReleaseRef].Line:[76]"));
  EXPECT_EQ(1, CountContaining(lines, "crashed at function[MapiMailMessage::WriteMsg].Line:[371]"));
  EXPECT_EQ(2u, lines.size());
  // The guard left the lock during the unwinding.
  EXPECT_TRUE(FreeForAnotherThread(lock));
}

TEST(NamedLock, GuardOverNullDoesNothingAndReleasesOnce) {
  NamedLockGuard none(nullptr, u"none");
  none.Release();
  NamedLock lock;
  {
    NamedLockGuard guard(&lock, u"first");
    guard.Release();
    guard.Release();  // left once only
  }
  EXPECT_TRUE(FreeForAnotherThread(lock));
}

TEST(RWLock, ReadersShareAndAWriterWaitsForTheLastReader) {
  Utility::RWLock lock;
  std::atomic<int> stage{0};
  RWLockReadGuard first(&lock, u"reader 1");
  std::thread secondReader([&] {
    RWLockReadGuard second(&lock, u"reader 2");
    stage = 1;
    while (stage < 2) std::this_thread::yield();
  });  // leaves last, on its own thread
  while (stage < 1) std::this_thread::yield();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    RWLockWriteGuard guard(&lock, u"writer");
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written);
  first.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(written);  // one reader still inside
  stage = 2;
  secondReader.join();
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
