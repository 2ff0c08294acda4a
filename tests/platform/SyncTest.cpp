/*
 * Checks the Win32-style locks, events, threads, atomic counters and clock against the behaviour
 * callers rely on. Lambdas run on other threads and refer to the test's local variables, so each
 * thread is joined or waited for before its results are read. Waits of 0 ms only ask for the
 * present state, which keeps the tests free of timing.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/CriticalSection.h"
#include "Platform/Win32/Event.h"
#include "Platform/Win32/Interlocked.h"
#include "Platform/Win32/Thread.h"

TEST(Sync, CriticalSectionIsReentrant) {
  CVqCriticalSection cs;
  CVqAutoLock outer(cs);
  CVqAutoLock inner(cs);  // the owner enters again without blocking
  std::atomic<bool> entered{false};
  CVqThread other;
  ASSERT_TRUE(other.Start([&] {
    // The main thread holds the section until the test ends, so a blocking enter here would never
    // return and Join would hang.
    entered = cs.TryEnter();
    if (entered) cs.Leave();
    return 0u;
  }));
  other.Join();
  EXPECT_FALSE(entered);  // another thread is kept out
}

TEST(Sync, EventsManualAndAutomatic) {
  // The first argument selects manual reset, the second the initial state.
  CVqEvent manual(true, false);
  EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
  manual.Set();
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);  // stays set
  manual.Reset();
  EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);

  CVqEvent automatic(false, true);
  EXPECT_EQ(automatic.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(automatic.Wait(0), WAIT_TIMEOUT);  // one waiter passed, cleared again
}

TEST(Sync, ThreadWaitTimesOutThenJoins) {
  CVqEvent release(true, false);
  CVqThread t;
  EXPECT_EQ(t.Wait(0), WAIT_FAILED);  // nothing started
  // The thread stays in its routine until the event is set, so the refused second start and the
  // timeout below do not depend on speed.
  ASSERT_TRUE(t.Start([&] {
    release.Wait(INFINITE);
    return 7u;
  }));
  EXPECT_FALSE(t.Start([] { return 0u; }));  // one routine at a time
  EXPECT_EQ(t.Wait(0), WAIT_TIMEOUT);
  release.Set();
  EXPECT_EQ(t.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(t.ExitCode(), 7u);
  // A wait that succeeds also ends the started state, while the exit code stays readable.
  EXPECT_FALSE(t.IsStarted());
}

TEST(Sync, InterlockedCounts) {
  volatile LONG n = 0;
  CVqThread a, b;
  auto body = [&] {
    // Each pass adds one in the end, so two threads of 10000 passes give 20000. An update lost
    // between the threads would show in the total.
    for (int i = 0; i < 10000; ++i) {
      InterlockedIncrement(&n);
      InterlockedDecrement(&n);
      InterlockedIncrement(&n);
    }
    return 0u;
  };
  a.Start(body);
  b.Start(body);
  a.Join();
  b.Join();
  EXPECT_EQ(n, 20000);
  EXPECT_EQ(InterlockedExchange(&n, 3), 20000);
  EXPECT_EQ(InterlockedCompareExchange(&n, 9, 4), 3);  // no change: comparand differs
  EXPECT_EQ(InterlockedCompareExchange(&n, 9, 3), 3);
  EXPECT_EQ(n, 9);
}

TEST(Sync, ManualClockReplacesTheSystemClock) {
  CVqManualClock clock;
  clock.SetTick(1000);
  // The third field is the day of the week, so 9 is the day and 13 the hour.
  SYSTEMTIME t{2023, 7, 2, 9, 13, 5, 6, 0};
  clock.SetLocalTime(t);
  {
    // The manual clock is in force only inside this block. Sleep moves its tick from 1000 to 1500
    // without waiting.
    CVqClockOverride use(&clock);
    EXPECT_EQ(GetTickCount(), 1000u);
    Sleep(500);  // advances instead of waiting
    EXPECT_EQ(GetTickCount(), 1500u);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2023);
    EXPECT_EQ(now.wHour, 13);
  }
  SYSTEMTIME real;
  GetLocalTime(&real);
  // The manual clock said 2023, so a later year shows that the system clock is back.
  EXPECT_GE(real.wYear, 2024);
}
