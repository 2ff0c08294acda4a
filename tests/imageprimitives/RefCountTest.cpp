// Reference counts, the smart pointer and the engine's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ExchangeBackup/ImageProc/CritSecLock.h"
#include "ExchangeBackup/ImageProc/RefCount.h"

namespace {

struct Probe : CRefCount {
  explicit Probe(int* counter) : deaths(counter) {}
  ~Probe() override { ++*deaths; }
  int* deaths;
};

TEST(RefCount, LifeOfAnObject) {
  int deaths = 0;
  Probe* raw = new Probe(&deaths);
  EXPECT_EQ(raw->RefCountValue(), 0);  // not yet taken
  {
    CRefPtr<Probe> a(raw);
    EXPECT_EQ(raw->RefCountValue(), 1);
    CRefPtr<Probe> b(a);
    EXPECT_EQ(raw->RefCountValue(), 2);
    b = raw;  // the object already held
    EXPECT_EQ(raw->RefCountValue(), 2);
    CRefPtr<Probe>& same = b;
    b = same;  // self-assignment on purpose
    EXPECT_EQ(raw->RefCountValue(), 2);
    b.Reset();
    EXPECT_FALSE(b);
    EXPECT_EQ(raw->RefCountValue(), 1);
    EXPECT_EQ(deaths, 0);
    EXPECT_TRUE(a == raw);
  }
  EXPECT_EQ(deaths, 1);  // exactly once
  // Null is a permitted argument to both static calls, and each is expected to answer 1.
  EXPECT_EQ(CRefCount::Release(nullptr), 1);
  EXPECT_EQ(CRefCount::AddRef(nullptr), 1);
}

TEST(RefCount, AssignmentSwapsObjects) {
  int deaths = 0;
  CRefPtr<Probe> a(new Probe(&deaths));
  CRefPtr<Probe> b(new Probe(&deaths));
  Probe* second = b.Get();
  a = b;  // the first object loses its only reference
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(second->RefCountValue(), 2);
  // The count lives in the CRefCount base, so this pointer shares it with a and b: 2 becomes 3,
  // two null assignments leave 1, and the Reset below destroys the Probe through its virtual
  // destructor.
  CRefPtr<CRefCount> base(a);  // derived to base
  EXPECT_EQ(second->RefCountValue(), 3);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(deaths, 1);
  base.Reset();
  EXPECT_EQ(deaths, 2);
}

TEST(RefCount, InterlockedAcrossThreads) {
  int deaths = 0;
  CRefPtr<Probe> root(new Probe(&deaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&root] {
      for (int i = 0; i < 10000; ++i) {
        // Takes and drops one reference per pass; root keeps its own throughout, so the count
        // cannot reach zero midway.
        CRefPtr<Probe> copy(root.Get());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(root->RefCountValue(), 1);
  EXPECT_EQ(deaths, 0);
}

TEST(CritSecLock, ReentrantAndExclusive) {
  CritSecLock lock;
  {
    CritSecGuard outer(&lock);
    CritSecGuard inner(&lock);  // the holder may enter again
  }
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CritSecGuard g(&lock);
        // A plain long, so only the guard keeps increments from being lost: 4 threads times 20,000
        // gives 80,000.
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
