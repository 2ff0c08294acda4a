// The CRC-64 worker: the stored value is the CRC of exactly the bytes added
// between Start and Finish, one volume after another and one image after
// another, also when copies fail.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/ImageProc/CrcWorker.h"
#include "tests/imagewriter/TestSupport.h"

namespace {

// Gives the reference value: the whole input in a single call, starting from 0. The worker must
// reach the same value however its input was cut up. The length is passed as 32 bits, so inputs
// have to stay below 4 GB.
uint64_t CrcOf(const std::vector<uint8_t>& bytes) {
  uint64_t crc = 0;
  Crc64Block(bytes.data(), static_cast<uint32_t>(bytes.size()), &crc);
  return crc;
}

TEST(CrcWorkerTest, PiecesGiveTheValueOfTheWhole) {
  CCrcWorker worker;
  uint8_t field[8] = {};
  // Start binds the field, and only a Finish with the same address stores a value there.
  worker.Start(field);
  const uint8_t bytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  worker.Add(bytes, 1);
  worker.Add(bytes + 1, 2);
  worker.Add(bytes + 3, 3);
  worker.Add(nullptr, 5);  // ignored
  worker.Add(bytes, 0);    // ignored
  EXPECT_EQ(nullptr, worker.Finish(field, 0));
  EXPECT_EQ(CrcOf(std::vector<uint8_t>(bytes, bytes + 6)), vq::LoadU64(field));
}

TEST(CrcWorkerTest, VolumesInTurnAndAnUnboundFieldLeftAlone) {
  CCrcWorker worker;
  uint8_t first[8] = {}, second[8] = {}, stranger[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> a = vqt::Pattern(3 << 20, 1), b = vqt::Pattern(100000, 2);
  worker.Start(first);
  // 3 MB in steps of 0x50000 makes nine full pieces and a last one of 0x30000, which the min cuts
  // to size.
  for (size_t off = 0; off < a.size(); off += 0x50000) {
    worker.Add(a.data() + off, static_cast<uint32_t>(std::min<size_t>(0x50000, a.size() - off)));
  }
  EXPECT_NE(nullptr, worker.Finish(stranger, 0));  // not bound: nothing done
  // The bytes 1 to 8 read as a little-endian number, so the field is untouched. The refused call
  // must not disturb the running sum either, which the finish of the first field then proves.
  EXPECT_EQ(0x0807060504030201ull, vq::LoadU64(stranger));
  EXPECT_EQ(nullptr, worker.Finish(first, 0));
  EXPECT_EQ(CrcOf(a), vq::LoadU64(first));
  EXPECT_NE(nullptr, worker.Finish(first, 0));  // unbound after its finish

  worker.Start(second);
  EXPECT_EQ(nullptr, worker.Finish(second, 1));  // nothing written
  // A volume that got no bytes is marked with all ones.
  EXPECT_EQ(~0ull, vq::LoadU64(second));
  (void)b;
}

TEST(CrcWorkerTest, ASecondImageAfterTheStopGetsRealChecksums) {
  CCrcWorker worker;
  for (uint32_t image = 0; image < 3; ++image) {
    uint8_t field[8] = {};
    // Length and pattern change with each image, so a value left over from the round before cannot
    // match.
    std::vector<uint8_t> data = vqt::Pattern(500000 + image, image);
    worker.Start(field);
    // From the second round on, Start has to bring up a new thread because the previous Finish
    // ended the old one.
    EXPECT_TRUE(worker.ThreadRunning());
    worker.Add(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(nullptr, worker.Finish(field, 1));  // the last volume of the image ends the thread
    EXPECT_EQ(CrcOf(data), vq::LoadU64(field)) << image;
    EXPECT_FALSE(worker.ThreadRunning());
    // These ten bytes must not leak into the next round either, where the sum has to match that
    // image's data alone.
    worker.Add(data.data(), 10);  // the trailer after the finish changes nothing
  }
}

TEST(CrcWorkerTest, BlocksWhoseCopyFailsAreStillCounted) {
  CCrcWorker worker;
  uint8_t field[8] = {};
  std::vector<uint8_t> data = vqt::Pattern(40 * 4096, 3);
  worker.Start(field);
  // A CRC depends on the order of its bytes, so a block whose copy fails must still be counted in
  // its place among the 40.
  vqtest::FailCrcBlockCopies(5);
  for (size_t off = 0; off < data.size(); off += 4096) worker.Add(data.data() + off, 4096);
  vqtest::FailCrcBlockCopies(0);
  EXPECT_EQ(nullptr, worker.Finish(field, 1));
  EXPECT_EQ(CrcOf(data), vq::LoadU64(field));
}

TEST(CrcBlockQueueTest, AFullQueueHoldsThePushUntilOneIsTaken) {
  CCrcBlockQueue queue;
  const uint8_t byte = 7;
  for (size_t i = 0; i < CCrcBlockQueue::kMaxPending; ++i) queue.Push(CSharedBlock(&byte, 1));
  // Written by the producer and read by this thread, hence atomic.
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queue.Push(CSharedBlock(&byte, 1));
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pushed.load());
  CSharedBlock taken;
  // Pop alone makes room for the waiting push. Done comes later and only tells the queue that the
  // work on the block has ended.
  ASSERT_TRUE(queue.Pop(&taken));
  EXPECT_EQ(1u, taken.Size());
  // Returns only once the push got through; a producer that was never woken would hang the test
  // here.
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_FALSE(queue.IsIdle());
  queue.Done();
  // One block was taken and one added, so the queue is full again and nobody else is left to empty
  // it. The marker must therefore go in without waiting.
  queue.Push(CSharedBlock());  // the stop marker closes the queue
  EXPECT_FALSE(queue.IsAccepting());
  queue.Push(CSharedBlock(&byte, 1));  // dropped
  size_t left = 0;
  // Done runs after each counted block, but the marker ends the loop before it, so the marker's
  // own Done follows below. Neither the marker nor the dropped block is counted.
  for (CSharedBlock b; queue.Pop(&b) && !b.IsEmpty(); queue.Done()) ++left;
  queue.Done();
  EXPECT_EQ(CCrcBlockQueue::kMaxPending, left);
  EXPECT_TRUE(queue.IsIdle());
}

TEST(SharedBlockTest, CopiesShareOneCountedAllocation) {
  const char text[] = "volume bytes";
  // sizeof takes in the terminating zero, which the string built from c.Data() further down
  // depends on.
  CSharedBlock a(text, sizeof(text));
  CSharedBlock b = a;
  CSharedBlock c;
  c = b;
  CSharedBlock& same = c;
  c = same;  // self-assignment on purpose
  EXPECT_EQ(a.Data(), c.Data());
  // Drops only this holder's share; b and c keep the allocation alive.
  a.Release();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(0u, a.Size());
  EXPECT_EQ(nullptr, a.Data());
  EXPECT_EQ(std::string(text), std::string(reinterpret_cast<const char*>(c.Data())));
  // No data or no length gives an empty block, the same thing the queue takes as its stop marker.
  EXPECT_TRUE(CSharedBlock(nullptr, 4).IsEmpty());
  EXPECT_TRUE(CSharedBlock(text, 0).IsEmpty());
}

}  // namespace
