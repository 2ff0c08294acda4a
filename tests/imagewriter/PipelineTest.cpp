// The block pipeline: every block written exactly once into one address
// chain, a latched error that drops what follows, and the pool's bound.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/DataBackup.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "tests/imagewriter/TestSupport.h"

namespace {

using vq::ErrorKind;

// Appends stored blocks to one growing address space, as the volume set does.
class ChainTarget : public IDataBackupTarget {
 public:
  vq::ErrorCode WriteBlock(void* tag, const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    if (failAt >= 0 && static_cast<int>(writes.size()) == failAt) return VQ_ERROR(vq::kModuleImage, 0x107);
    uint8_t* record = static_cast<uint8_t*>(tag);
    vq::StoreU64(record + ExtentRecord::kOffAddress, bytes.size());
    writes.push_back({tag, bytes.size(), length, vq::LoadU32(record)});
    bytes.insert(bytes.end(), data, data + length);
    return 0;
  }
  struct Write {
    void* tag;
    uint64_t address;
    uint32_t stored;
    uint32_t recordLengthSeen;
  };
  std::mutex lock;
  std::vector<uint8_t> bytes;
  std::vector<Write> writes;
  int failAt = -1;
};

uint32_t SizeOfBlock(uint32_t i) {
  static const uint32_t sizes[] = {1, 17, 4096, 1000, 65536, 0x40000, 300, 12345, 16, 0x3FFFF};
  uint32_t s = sizes[i % 10];
  return (i % 97 == 0 || s < 0x3FFFF) ? s : 2048;  // few big blocks keep the run short
}

// Compressible but block-specific content.
std::vector<uint8_t> BlockData(uint32_t i) {
  std::vector<uint8_t> v = vqt::Pattern(SizeOfBlock(i), i);
  for (size_t k = 0; k < v.size(); k += 3) v[k] = static_cast<uint8_t>(i);
  return v;
}

struct PipelineRun {
  explicit PipelineRun(uint8_t compress, uint8_t crypt) : codec(new CDataFactory()) {
    codec->SetCompressType(compress);
    if (crypt != 0) codec->SetEncryption(crypt, u"pipeline password");
    pipeline.reset(new CDataBackup(codec.get()));
    pipeline->SetTarget(&target);
  }
  std::unique_ptr<CDataFactory> codec;
  std::unique_ptr<CDataBackup> pipeline;
  ChainTarget target;
};

TEST(PipelineTest, TenThousandMixedBlocksEachWrittenOnceInOneChain) {
  const uint32_t kBlocks = 10000;
  PipelineRun run(1, 1);  // FastLZ and AES-128
  std::vector<uint8_t> records(kBlocks * ExtentRecord::kSize);
  for (uint32_t i = 0; i < kBlocks; ++i) ExtentRecord().Store(&records[i * ExtentRecord::kSize]);
  ASSERT_EQ(0u, run.pipeline->Start());
  for (uint32_t i = 0; i < kBlocks; ++i) {
    std::vector<uint8_t> data = BlockData(i);
    ASSERT_EQ(0u, run.pipeline->Write(data.data(), static_cast<uint32_t>(data.size()),
                                      &records[i * ExtentRecord::kSize]));
  }
  run.pipeline->WaitAllBuffersReturned();
  run.pipeline->Stop();
  EXPECT_EQ(0u, run.pipeline->GetError());
  EXPECT_LE(run.pipeline->TotalCount(), 256u);

  ASSERT_EQ(kBlocks, run.target.writes.size());
  std::map<void*, int> seen;
  uint64_t next = 0;
  for (const ChainTarget::Write& w : run.target.writes) {
    EXPECT_EQ(next, w.address);  // one contiguous chain in write order
    next += w.stored;
    ++seen[w.tag];
  }
  EXPECT_EQ(run.target.bytes.size(), next);
  EXPECT_EQ(kBlocks, seen.size());  // every block exactly once
  std::vector<uint8_t> plain(CDataFactory::kWorkSize);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    ExtentRecord r = ExtentRecord::Load(&records[i * ExtentRecord::kSize]);
    std::vector<uint8_t> data = BlockData(i);
    uint32_t payload = r.length != 0 ? r.length : static_cast<uint32_t>(data.size());
    ASSERT_LT(r.address, run.target.bytes.size());
    ASSERT_EQ(0u, run.codec->Decode(&run.target.bytes[r.address], payload, plain.data(),
                                    static_cast<uint32_t>(data.size()), 1))
        << i;
    ASSERT_EQ(0, std::memcmp(plain.data(), data.data(), data.size())) << i;
  }
}

TEST(PipelineTest, CompressedLengthReachesTheRecordOnlyWhenTheBlockShrinks) {
  PipelineRun run(5, 0);
  uint8_t shrinks[ExtentRecord::kSize], stays[ExtentRecord::kSize];
  ExtentRecord().Store(shrinks);
  ExtentRecord().Store(stays);
  std::vector<uint8_t> zeros(0x40000, 0);
  std::vector<uint8_t> noise = vqt::Pattern(5000, 1);
  ASSERT_EQ(0u, run.pipeline->Start());
  ASSERT_EQ(0u, run.pipeline->Write(zeros.data(), 0x40000, shrinks));
  ASSERT_EQ(0u, run.pipeline->Write(noise.data(), 5000, stays));
  run.pipeline->WaitAllBuffersReturned();
  run.pipeline->Stop();
  ASSERT_EQ(2u, run.target.writes.size());
  EXPECT_LT(run.target.writes[0].stored, 0x40000u);
  EXPECT_EQ(run.target.writes[0].stored, run.target.writes[0].recordLengthSeen);  // before thread 2 saw it
  EXPECT_EQ(5000u, run.target.writes[1].stored);
  EXPECT_EQ(0u, run.target.writes[1].recordLengthSeen);  // untouched
}

TEST(PipelineTest, WithoutCodecStepsTheProducersBufferPassesUnchanged) {
  PipelineRun run(0, 0);
  uint8_t record[ExtentRecord::kSize];
  ExtentRecord().Store(record);
  std::vector<uint8_t> data = vqt::Pattern(777, 2);
  ASSERT_EQ(0u, run.pipeline->Start());
  ASSERT_EQ(0u, run.pipeline->Write(data.data(), 777, record));
  run.pipeline->WaitAllBuffersReturned();
  run.pipeline->Stop();
  EXPECT_EQ(data, run.target.bytes);
  EXPECT_EQ(1u, run.pipeline->TotalCount());  // no output buffers were taken
}

TEST(PipelineTest, ErrorAtBlockKIsLatchedLaterBlocksDroppedAndWaitsReturn) {
  for (uint8_t crypt : {0, 3}) {
    PipelineRun run(1, crypt);
    const int k = 100;
    run.target.failAt = k;
    const uint32_t kBlocks = 3000;
    std::vector<uint8_t> records(kBlocks * ExtentRecord::kSize);
    ASSERT_EQ(0u, run.pipeline->Start());
    vq::ErrorCode latched = 0;
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < kBlocks && latched == 0; ++i) {
      std::vector<uint8_t> data = BlockData(i);
      latched = run.pipeline->Write(data.data(), static_cast<uint32_t>(data.size()), &records[i * 20]);
      if (latched == 0) ++accepted;
    }
    if (latched == 0) {
      run.pipeline->WaitAllBuffersReturned();
      latched = run.pipeline->Write("x", 1, &records[0]);
    }
    EXPECT_EQ(0x107u, ErrorKind(latched));
    EXPECT_EQ(0x107u, ErrorKind(run.pipeline->GetError()));
    run.pipeline->WaitAllBuffersReturned();
    run.pipeline->Stop();
    EXPECT_EQ(static_cast<size_t>(k), run.target.writes.size());  // nothing after the failed block
    EXPECT_GT(accepted, static_cast<uint32_t>(k));
    EXPECT_EQ(run.pipeline->TotalCount(), run.pipeline->FreeCount());

    // The next Start clears the error and opens the queues again.
    run.target.failAt = -1;
    ASSERT_EQ(0u, run.pipeline->Start());
    EXPECT_EQ(0u, run.pipeline->Write("again", 5, &records[0]));
    run.pipeline->WaitAllBuffersReturned();
    run.pipeline->Stop();
    EXPECT_EQ(static_cast<size_t>(k) + 1, run.target.writes.size());
  }
}

// The error of the target's last block is latched before that block's buffer
// returns: an owner that waits for the buffers and then asks for the error
// never sees success for a block that was not written.
TEST(PipelineTest, AFailedBlockIsLatchedBeforeItsBufferReturns) {
  PipelineRun run(0, 0);
  run.target.failAt = 0;
  uint8_t record[ExtentRecord::kSize] = {};
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(0u, run.pipeline->Start());
    ASSERT_EQ(0u, run.pipeline->Write("block", 5, record));
    run.pipeline->WaitAllBuffersReturned();
    const vq::ErrorCode seen = run.pipeline->GetError();
    run.pipeline->Stop();
    ASSERT_EQ(0x107u, ErrorKind(seen)) << round;
  }
}

TEST(PipelineTest, NoTargetLatchesKindFive) {
  std::unique_ptr<CDataFactory> codec(new CDataFactory());
  CDataBackup pipeline(codec.get());
  uint8_t record[20] = {};
  ASSERT_EQ(0u, pipeline.Start());
  ASSERT_EQ(0u, pipeline.Write("a", 1, record));
  pipeline.WaitAllBuffersReturned();
  EXPECT_EQ(5u, ErrorKind(pipeline.GetError()));
  pipeline.Stop();
}

TEST(PipelineTest, BadArgumentsAndStopWithoutStart) {
  std::unique_ptr<CDataFactory> codec(new CDataFactory());
  CDataBackup pipeline(codec.get());
  pipeline.Stop();  // never started: nothing to do
  uint8_t record[20] = {};
  uint8_t data[1] = {1};
  EXPECT_EQ(9u, ErrorKind(pipeline.Write(data, 1, nullptr)));
  EXPECT_EQ(9u, ErrorKind(pipeline.Write(nullptr, 1, record)));
  EXPECT_EQ(9u, ErrorKind(pipeline.Write(data, 0, record)));
  EXPECT_EQ(9u, ErrorKind(pipeline.Write(data, 0x50001, record)));
  EXPECT_EQ(0u, pipeline.TotalCount());  // refused before any buffer was taken
  pipeline.WaitAllBuffersReturned();     // nothing made: returns at once
}

TEST(BufferPoolTest, TheProducerLeavesTheLastBuffersToTheEncoder) {
  CBufferAlloctor pool;
  std::vector<CFbBuffer*> held;
  for (int i = 0; i < 255; ++i) {
    CFbBuffer* b = nullptr;
    ASSERT_EQ(0u, pool.Get(&b, 1));
    held.push_back(b);
  }
  EXPECT_EQ(255u, pool.TotalCount());
  std::atomic<bool> producerGot{false};
  CFbBuffer* producerBuffer = nullptr;
  std::thread producer([&] {
    pool.Get(&producerBuffer, 1);
    producerGot = true;
  });
  CFbBuffer* encoderBuffer = nullptr;
  ASSERT_EQ(0u, pool.Get(&encoderBuffer, 0));  // the encoder may still make the 256th
  EXPECT_EQ(256u, pool.TotalCount());
  held.back()->Release();  // one free: the producer must leave it
  held.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(producerGot.load());
  EXPECT_EQ(1u, pool.FreeCount());
  held.back()->Release();  // two free: the producer takes one
  held.pop_back();
  producer.join();
  EXPECT_TRUE(producerGot.load());
  EXPECT_EQ(1u, pool.FreeCount());
  producerBuffer->Release();
  encoderBuffer->Release();
  for (CFbBuffer* b : held) b->Release();
  pool.WaitAllReturned();
  EXPECT_EQ(256u, pool.FreeCount());
  CFbBuffer* b;
  EXPECT_EQ(9u, ErrorKind(pool.Get(nullptr, 0)));
  EXPECT_EQ(0u, pool.Get(&b, 0));
  EXPECT_EQ(9u, ErrorKind(b->SetTag(nullptr)));
  b->Release();
}

}  // namespace
