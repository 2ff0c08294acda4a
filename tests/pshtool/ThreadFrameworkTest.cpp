// The worker-thread frame and the event lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FLockEvent.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/FRThread.h"
#include "Platform/Pipe/ThreadApi.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Thread.h"

namespace {

// An event a worker sets once and a test waits for.
class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, timeout, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

constexpr std::chrono::milliseconds kWaitLimit{10000};

class CountingStep : public IFRCommand {
 public:
  DWORD Run() override {
    if (++steps == 4) fourSteps.Set();
    Sleep(5);
    return 7;
  }
  void OnThreadStart() override { ++starts; }
  void OnThreadEnd() override { ++ends; }
  std::atomic<int> steps{0}, starts{0}, ends{0};
  Signal fourSteps;
};

class EndlessStep : public IFRCommand {
 public:
  DWORD Run() override {
    for (;;) {
      ++runs;
      running.Set();
      Sleep(20);
    }
  }
  std::atomic<int> runs{0};
  Signal running;
};

// Gives the thread handles of a CFRThread to the test.
class ThreadSet : public CFRThread {
 public:
  // Null before Start and again once Stop has dropped the array; the index itself is not checked.
  HANDLE Handle(DWORD i) const { return threads_ ? threads_[i] : nullptr; }
};

TEST(FRThreadTest, RunsTheStepUntilStoppedAndKeepsItsFirstCommand) {
  CountingStep first, second;
  ThreadSet threads;
  ASSERT_EQ(0u, threads.SetCommand(2, &first));
  EXPECT_EQ(FR_E_COMMAND_SET, threads.SetCommand(1, &second));
  ASSERT_EQ(0u, threads.Start());
  HANDLE before = threads.Handle(0);
  EXPECT_EQ(0u, threads.Start());  // running already: nothing new
  EXPECT_EQ(before, threads.Handle(0));
  ASSERT_TRUE(first.fourSteps.WaitFor(kWaitLimit));
  threads.RequestStop();
  threads.Stop();
  EXPECT_EQ(2, first.starts.load());
  EXPECT_EQ(2, first.ends.load());
  EXPECT_EQ(0, second.steps.load());
  int steps = first.steps;
  Sleep(30);
  EXPECT_EQ(steps, first.steps.load());
  EXPECT_EQ(0u, threads.SetCommand(1, &second));  // Stop forgot the command
}

TEST(FRThreadTest, EndsAStepThatNeverReturnsAfterFiveSeconds) {
  EndlessStep step;
  ThreadSet threads;
  ASSERT_EQ(0u, threads.SetCommand(1, &step));
  ASSERT_EQ(0u, threads.Start());
  ASSERT_TRUE(step.running.WaitFor(kWaitLimit));
  threads.RequestStop();
  auto started = std::chrono::steady_clock::now();
  threads.Stop();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
  int runs = step.runs;
  Sleep(120);
  EXPECT_EQ(runs, step.runs.load());  // the thread is gone
  EXPECT_EQ(nullptr, threads.Handle(0));
}

TEST(ThreadApiTest, TerminatedThreadReportsTheGivenExitCode) {
  Signal running;
  HANDLE thread = vqpipe::CreateThread(
      nullptr, 0,
      [](void* signal) -> DWORD {
        static_cast<Signal*>(signal)->Set();
        for (;;) Sleep(20);
      },
      &running, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  ASSERT_TRUE(running.WaitFor(kWaitLimit));
  DWORD code = 0;
  ASSERT_TRUE(vqpipe::GetExitCodeThread(thread, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  ASSERT_TRUE(vqpipe::TerminateThread(thread, 4));
  EXPECT_EQ(WAIT_OBJECT_0, vqpipe::WaitForSingleObject(thread, 5000));
  ASSERT_TRUE(vqpipe::GetExitCodeThread(thread, &code));
  EXPECT_EQ(4u, code);
  CloseHandle(thread);
}

TEST(FLockEventTest, IsLockedAnswersWithoutTakingAFreeLock) {
  CFLockEvent lock;
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_FALSE(lock.IsLocked());  // still free after the first question
  lock.Lock();
  EXPECT_TRUE(lock.IsLocked());
  // The holder itself cannot take the lock a second time, so the lock is not recursive.
  EXPECT_FALSE(lock.TimedLock(20));
  lock.Unlock();
  // A timeout of zero still takes a free lock, which then needs its Unlock.
  EXPECT_TRUE(lock.TimedLock(0));
  lock.Unlock();
}

}  // namespace
