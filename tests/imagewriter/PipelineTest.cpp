// The block pipeline: every block written exactly once into one address
// chain, a latched error that drops what follows, and the pool's bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/DataBackup.h"
#include "ExchangeBackup/ImageProc/DataFactory.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "tests/imagewriter/TestSupport.h"
#include "tests/support/ResidentPages.h"

namespace {

using vq::ErrorKind;

// Appends stored blocks to one growing address space, as the volume set does.
class ChainTarget final : public IDataBackupTarget {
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
  vqt::Chunk chunk;
  std::vector<uint8_t> records(kBlocks * ExtentRecord::kSize);
  for (uint32_t i = 0; i < kBlocks; ++i) ExtentRecord().Store(&records[i * ExtentRecord::kSize]);
  ASSERT_EQ(0u, run.pipeline->Start());
  for (uint32_t i = 0; i < kBlocks; ++i) {
    std::vector<uint8_t> data = BlockData(i);
    const uint32_t n = static_cast<uint32_t>(data.size());
    ASSERT_EQ(0u, run.pipeline->Hand(chunk.Fill(data.data(), n), n, &records[i * ExtentRecord::kSize]));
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

// A handed-over chunk is written as it is, and the chunk that comes back is
// another whole buffer the producer may fill at once.
TEST(PipelineTest, HandedChunksAreWrittenAndTradedForWholeBuffers) {
  const uint8_t configs[][2] = {{0, 0}, {3, 0}, {0, 3}};
  for (const auto& config : configs) {
    PipelineRun run(config[0], config[1]);
    const uint32_t kBlocks = 300;
    std::vector<uint8_t> records(kBlocks * ExtentRecord::kSize);
    for (uint32_t i = 0; i < kBlocks; ++i) ExtentRecord().Store(&records[i * ExtentRecord::kSize]);
    ASSERT_EQ(0u, run.pipeline->Start());
    vqt::Chunk chunk;
    for (uint32_t i = 0; i < kBlocks; ++i) {
      std::vector<uint8_t> data = BlockData(i);
      std::memset(*chunk.Get(), 0xA5, CFbBuffer::kCapacity);  // every byte of it is the caller's
      const uint8_t* given = *chunk.Get();
      const uint32_t n = static_cast<uint32_t>(data.size());
      ASSERT_EQ(0u, run.pipeline->Hand(chunk.Fill(data.data(), n), n, &records[i * ExtentRecord::kSize]));
      ASSERT_NE(nullptr, *chunk.Get());
      EXPECT_NE(given, *chunk.Get());
    }
    run.pipeline->WaitAllBuffersReturned();
    run.pipeline->Stop();
    ASSERT_EQ(0u, run.pipeline->GetError());
    ASSERT_EQ(kBlocks, run.target.writes.size());
    std::vector<uint8_t> plain(CDataFactory::kWorkSize);
    for (uint32_t i = 0; i < kBlocks; ++i) {
      ExtentRecord r = ExtentRecord::Load(&records[i * ExtentRecord::kSize]);
      std::vector<uint8_t> data = BlockData(i);
      uint32_t payload = r.length != 0 ? r.length : static_cast<uint32_t>(run.target.writes[i].stored);
      ASSERT_EQ(0u, run.codec->Decode(&run.target.bytes[r.address], payload, plain.data(),
                                      static_cast<uint32_t>(data.size()), 1))
          << i;
      ASSERT_EQ(0, std::memcmp(plain.data(), data.data(), data.size())) << int(config[0]) << "/" << i;
    }
  }
}

TEST(PipelineTest, CompressedLengthReachesTheRecordOnlyWhenTheBlockShrinks) {
  PipelineRun run(5, 0);
  vqt::Chunk chunk;
  uint8_t shrinks[ExtentRecord::kSize], stays[ExtentRecord::kSize];
  ExtentRecord().Store(shrinks);
  ExtentRecord().Store(stays);
  std::vector<uint8_t> zeros(0x40000, 0);
  std::vector<uint8_t> noise = vqt::Pattern(5000, 1);
  ASSERT_EQ(0u, run.pipeline->Start());
  ASSERT_EQ(0u, run.pipeline->Hand(chunk.Fill(zeros.data(), 0x40000), 0x40000, shrinks));
  ASSERT_EQ(0u, run.pipeline->Hand(chunk.Fill(noise.data(), 5000), 5000, stays));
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
  vqt::Chunk chunk;
  uint8_t record[ExtentRecord::kSize];
  ExtentRecord().Store(record);
  std::vector<uint8_t> data = vqt::Pattern(777, 2);
  ASSERT_EQ(0u, run.pipeline->Start());
  ASSERT_EQ(0u, run.pipeline->Hand(chunk.Fill(data.data(), 777), 777, record));
  run.pipeline->WaitAllBuffersReturned();
  run.pipeline->Stop();
  EXPECT_EQ(data, run.target.bytes);
  EXPECT_EQ(1u, run.pipeline->TotalCount());  // no output buffers were taken
}

TEST(PipelineTest, ErrorAtBlockKIsLatchedLaterBlocksDroppedAndWaitsReturn) {
  for (uint8_t crypt : {0, 3}) {
    PipelineRun run(1, crypt);
    vqt::Chunk chunk;
    const int k = 100;
    run.target.failAt = k;
    const uint32_t kBlocks = 3000;
    std::vector<uint8_t> records(kBlocks * ExtentRecord::kSize);
    ASSERT_EQ(0u, run.pipeline->Start());
    vq::ErrorCode latched = 0;
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < kBlocks && latched == 0; ++i) {
      std::vector<uint8_t> data = BlockData(i);
      const uint32_t n = static_cast<uint32_t>(data.size());
      latched = run.pipeline->Hand(chunk.Fill(data.data(), n), n, &records[i * 20]);
      if (latched == 0) ++accepted;
    }
    if (latched == 0) {
      run.pipeline->WaitAllBuffersReturned();
      latched = run.pipeline->Hand(chunk.Fill("x", 1), 1, &records[0]);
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
    EXPECT_EQ(0u, run.pipeline->Hand(chunk.Fill("again", 5), 5, &records[0]));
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
  vqt::Chunk chunk;
  run.target.failAt = 0;
  uint8_t record[ExtentRecord::kSize] = {};
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(0u, run.pipeline->Start());
    ASSERT_EQ(0u, run.pipeline->Hand(chunk.Fill("block", 5), 5, record));
    run.pipeline->WaitAllBuffersReturned();
    const vq::ErrorCode seen = run.pipeline->GetError();
    run.pipeline->Stop();
    ASSERT_EQ(0x107u, ErrorKind(seen)) << round;
  }
}

TEST(PipelineTest, NoTargetLatchesKindFive) {
  std::unique_ptr<CDataFactory> codec(new CDataFactory());
  CDataBackup pipeline(codec.get());
  vqt::Chunk chunk;
  uint8_t record[20] = {};
  ASSERT_EQ(0u, pipeline.Start());
  ASSERT_EQ(0u, pipeline.Hand(chunk.Fill("a", 1), 1, record));
  pipeline.WaitAllBuffersReturned();
  EXPECT_EQ(5u, ErrorKind(pipeline.GetError()));
  pipeline.Stop();
}

TEST(PipelineTest, BadArgumentsAndStopWithoutStart) {
  std::unique_ptr<CDataFactory> codec(new CDataFactory());
  CDataBackup pipeline(codec.get());
  pipeline.Stop();  // never started: nothing to do
  uint8_t record[20] = {};
  vqt::Chunk chunk;
  uint8_t* none = nullptr;
  EXPECT_EQ(9u, ErrorKind(pipeline.Hand(chunk.Get(), 1, nullptr)));
  EXPECT_EQ(9u, ErrorKind(pipeline.Hand(&none, 1, record)));
  EXPECT_EQ(9u, ErrorKind(pipeline.Hand(nullptr, 1, record)));
  const uint8_t* mine = *chunk.Get();
  EXPECT_EQ(9u, ErrorKind(pipeline.Hand(chunk.Get(), 0, record)));
  EXPECT_EQ(9u, ErrorKind(pipeline.Hand(chunk.Get(), 0x50001, record)));
  EXPECT_EQ(mine, *chunk.Get());         // a refused hand keeps the caller's chunk
  EXPECT_EQ(0u, pipeline.TotalCount());  // refused before any buffer was taken
  pipeline.WaitAllBuffersReturned();     // nothing made: returns at once
}

// Whether every page of a buffer's bytes is resident, or none is.
enum class Pages { kAll, kNone, kSome };
Pages ResidentPages(const CFbBuffer* buffer) {
  const std::vector<bool> pages = vqtest::ResidentPages(buffer->Data(), CFbBuffer::kCapacity);
  size_t resident = 0;
  for (bool p : pages) resident += p;
  return resident == pages.size() ? Pages::kAll : resident == 0 ? Pages::kNone : Pages::kSome;
}

TEST(BufferPoolTest, BuffersNoTakerNeededGiveTheirPagesBackUntilTakenAgain) {
  CBufferAlloctor pool;
  std::vector<CFbBuffer*> buffers(8);
  for (CFbBuffer*& b : buffers) {
    ASSERT_EQ(0u, pool.Get(&b, 0));
    std::memset(b->Data(), 0x77, CFbBuffer::kCapacity);
  }
  for (CFbBuffer* b : buffers) b->Release();
  // One buffer at a time in flight, for longer than the pool looks back: the
  // one taken each time is the last returned.
  CFbBuffer* hot = nullptr;
  for (uint32_t i = 0; i < 2 * CBufferAlloctor::kIdleLook; ++i) {
    ASSERT_EQ(0u, pool.Get(&hot, 0));
    hot->Data()[i % CFbBuffer::kCapacity] = 1;
    hot->Release();
  }
  EXPECT_EQ(hot, buffers.back());
  EXPECT_EQ(ResidentPages(hot), Pages::kAll);
  for (size_t i = 0; i + 1 < buffers.size(); ++i) EXPECT_EQ(ResidentPages(buffers[i]), Pages::kNone) << i;
  // Taken again, each is a whole buffer to write.
  std::vector<CFbBuffer*> again(8);
  for (CFbBuffer*& b : again) {
    ASSERT_EQ(0u, pool.Get(&b, 0));
    std::memset(b->Data(), 0x33, CFbBuffer::kCapacity);
    EXPECT_EQ(ResidentPages(b), Pages::kAll);
  }
  EXPECT_EQ(8u, pool.TotalCount());
  for (CFbBuffer* b : again) b->Release();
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

// A target that holds back the block of one record until released, and
// keeps the bytes of every block it is given (as the volume's CRC-64 does)
// until told to let them go.
class GatedTarget final : public IDataBackupTarget {
 public:
  vq::ErrorCode WriteBlock(void* tag, const uint8_t* data, uint32_t length) override {
    return WriteHeldBlock(tag, data, length, nullptr);
  }
  vq::ErrorCode WriteHeldBlock(void* tag, const uint8_t* data, uint32_t length, IHeldBytes* bytes) override {
    std::unique_lock<std::mutex> guard(lock);
    opened.wait(guard, [&] { return tag != gate || open; });
    vq::StoreU64(static_cast<uint8_t*>(tag) + ExtentRecord::kOffAddress, 7);
    if (bytes != nullptr) {
      bytes->HoldBytes();
      held.push_back({bytes, data, std::vector<uint8_t>(data, data + length)});
    }
    return 0;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    opened.notify_all();
  }
  struct Held {
    IHeldBytes* bytes;
    const uint8_t* data;
    std::vector<uint8_t> copy;
  };
  std::mutex lock;
  std::condition_variable opened;
  void* gate = nullptr;
  bool open = false;
  std::vector<Held> held;
};

// Each table's count of blocks in flight drops when its own blocks are
// written, while another table's block is still held up; a buffer whose
// bytes the target holds keeps them unchanged and returns only when let go.
TEST(PipelineTest, TableCountsFollowTheirOwnBlocksAndHeldBytesStayPut) {
  CDataFactory codec;
  codec.SetCompressType(0);
  CDataBackup pipeline(&codec);
  GatedTarget target;
  pipeline.SetTarget(&target);
  vqt::Chunk chunk;
  uint8_t first[ExtentRecord::kSize], late[ExtentRecord::kSize], after[ExtentRecord::kSize];
  for (uint8_t* r : {first, late, after}) ExtentRecord().Store(r);
  target.gate = late;
  std::atomic<uint32_t> countA{0}, countB{0};
  ASSERT_EQ(0u, pipeline.Start());
  std::vector<uint8_t> a = vqt::Pattern(5000, 1), b = vqt::Pattern(7000, 2), c = vqt::Pattern(300, 3);
  ASSERT_EQ(0u, pipeline.Hand(chunk.Fill(a.data(), 5000), 5000, first, &countA));
  ASSERT_EQ(0u, pipeline.Hand(chunk.Fill(b.data(), 7000), 7000, late, &countB));
  ASSERT_EQ(0u, pipeline.Hand(chunk.Fill(c.data(), 300), 300, after, &countB));
  for (int i = 0; i < 2000 && countA.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(0u, countA.load());  // written, while the other table waits
  EXPECT_EQ(7u, vq::LoadU64(first + ExtentRecord::kOffAddress));
  EXPECT_EQ(2u, countB.load());
  target.Open();
  pipeline.WaitUntil([&] { return countB.load() == 0; });
  EXPECT_EQ(7u, vq::LoadU64(after + ExtentRecord::kOffAddress));
  // All three buffers are held by the target: none is back in the pool.
  std::lock_guard<std::mutex> guard(target.lock);
  ASSERT_EQ(3u, target.held.size());
  EXPECT_EQ(0u, pipeline.FreeCount());
  for (GatedTarget::Held& h : target.held) {
    EXPECT_EQ(0, std::memcmp(h.data, h.copy.data(), h.copy.size()));
    h.bytes->DropBytes();
  }
  pipeline.WaitAllBuffersReturned();
  EXPECT_EQ(pipeline.TotalCount(), pipeline.FreeCount());
  pipeline.Stop();
}

}  // namespace
