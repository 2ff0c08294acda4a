// The Dravix stand-in's image callback: volume files named in the task's
// image folder, volume paths found by their headers, the rest relayed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/ExchImgVolMgr.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "Platform/Siblings/Dravix/DravixImageRequests.h"
#include "tests/imagewriter/TestSupport.h"
#include "tests/support/ImageParamBuilder.h"

namespace {

// Plays the plugin's dispatcher: it notes each id and the payload pointer and returns a preset
// answer. The pointer is kept for comparison only and never read through.
struct Relay {
  static DWORD Callback(void* context, DWORD id, void* payload) {
    Relay* r = static_cast<Relay*>(context);
    r->ids.push_back(id);
    r->payloadSeen = payload;
    return r->answer;
  }
  std::vector<DWORD> ids;
  void* payloadSeen = nullptr;
  DWORD answer = 0;
};

class DravixRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first 16 bytes, 0x10 to 0x1F, become the task id and show up again as hex digits in the
    // volume file names.
    std::vector<uint8_t> body(16384, 0);  // a whole command body
    for (int i = 0; i < 16; ++i) body[i] = static_cast<uint8_t>(0x10 + i);
    ASSERT_EQ(0u, task.SetupTask(VqUtf8ToWide(dir.path() + "/").c_str(), body.data(), 0, 0));
  }
  void TearDown() override { unsetenv("VQ_VOLUME_SIZE_LIMIT"); }

  vqtest::TestFolder dir;
  vq::dravix::CDravixTask task;
  Relay relay;
  VQImageCallback relayFn = &Relay::Callback;
  void* relayContext = &relay;
  // It is given addresses, not values, and is built before SetUp fills the task. It therefore sees
  // the finished setup and any later change to relayFn. Being declared last, it is destroyed
  // before the members it points to.
  CDravixImageRequests requests{&task.Setup(), &relayFn, &relayContext};
};

std::u16string PathAt(const uint8_t* p) {
  std::u16string s;
  // Reads 16-bit units up to a zero or at most 272 of them. From offset 16 that ends at byte 560,
  // short of the title at 564.
  for (size_t i = 0; i < 272 && vq::LoadU16(p + 2 * i) != 0; ++i) s.push_back(vq::LoadU16(p + 2 * i));
  return s;
}

TEST_F(DravixRequestsTest, NextVolumeIsNamedInTheImageFolderWithTheLimit) {
  setenv("VQ_VOLUME_SIZE_LIMIT", "1048576", 1);
  uint8_t payload[1092] = {};
  // The volume number goes in at offset 0; the path comes back at 16, the size limit at 8 and the
  // title at 564.
  vq::StoreU32(payload, 3);
  ASSERT_EQ(0u, CDravixImageRequests::Callback(&requests, 7, payload));
  EXPECT_EQ(VqUtf8ToWide(dir.path() + "/101112131415161718191a1b1c1d1e1f_0003.vqi"), PathAt(payload + 16));
  EXPECT_EQ(4u, vq::LoadU32(payload + 4));
  EXPECT_EQ(1048576u, vq::LoadU64(payload + 8));
  EXPECT_EQ(u"Volume 3", PathAt(payload + 564));
  uint8_t end[1092] = {};
  // With this number in place of a volume's, the size at offset 8 stays 0 although the limit
  // variable is still set.
  vq::StoreU32(end, 0xFFFFFFFFu);
  EXPECT_EQ(0u, CDravixImageRequests::Callback(&requests, 7, end));
  EXPECT_EQ(0u, vq::LoadU64(end + 8));
  // Both questions with id 7 were answered on the spot, without the dispatcher.
  EXPECT_TRUE(relay.ids.empty());
}

TEST_F(DravixRequestsTest, OtherMessagesGoToThePluginsDispatcher) {
  uint8_t payload[1092] = {};
  relay.answer = vq::MakeError(1, 0x86, 26);
  EXPECT_EQ(relay.answer, CDravixImageRequests::Callback(&requests, 6, payload));
  relay.answer = 0;
  EXPECT_EQ(0u, CDravixImageRequests::Callback(&requests, 3, payload));
  EXPECT_EQ((std::vector<DWORD>{6, 3}), relay.ids);
  // The dispatcher gets the caller's own buffer, not a copy, so what it writes there reaches the
  // caller.
  EXPECT_EQ(payload, relay.payloadSeen);
  // Takes effect at once because requests holds the address of relayFn. Without a dispatcher the
  // answer is 5. The null payload below still gives the argument error, so it is checked before
  // the missing dispatcher matters.
  relayFn = nullptr;
  EXPECT_EQ(5u, vq::ErrorKind(CDravixImageRequests::Callback(&requests, 6, payload)));
  EXPECT_EQ(vq::kErrInvalidArgument, vq::ErrorKind(CDravixImageRequests::Callback(&requests, 6, nullptr)));
}

// The volume set driven by the stand-in: a rolled chain written, then read
// back with its volume paths found in the folder.
TEST_F(DravixRequestsTest, AVolumeSetWritesAndReadsThroughIt) {
  // Three blocks of 262144 bytes make 786432, more than two volumes of 307200 can hold and less
  // than three. Numbered from 0, the last volume is therefore _0002.
  setenv("VQ_VOLUME_SIZE_LIMIT", "307200", 1);
  // The task id's bytes are 0x10, 0x11, ... 0x1F as stored.
  ImageParam p = vqtest::ImageParamBuilder().Task(0x13121110, 0x1514, 0x1716, 0x18).NewChain().Interactive().Build();
  // One 20-byte record per block. They live outside the writer's scope because ReadBlock needs
  // them to find the blocks again.
  std::vector<uint8_t> records(3 * 20);
  std::vector<uint8_t> data = vqt::Pattern(0x40000, 4);
  {
    CExchImgVolMgr set;
    vqt::Chunk chunk;
    ASSERT_EQ(0u, set.SetCallback(&CDravixImageRequests::Callback, &requests));
    ASSERT_EQ(0u, set.Open(&p, nullptr, nullptr));
    for (int i = 0; i < 3; ++i) {
      ExtentRecord r;
      r.length = 0x40000;
      r.Store(&records[i * 20]);
      ASSERT_EQ(0u, set.HandBlock(&records[i * 20], chunk.Fill(data.data(), 0x40000), 0x40000));
    }
    // Blocks are handed over and written in the background, so the set waits for them before it is
    // finished with its tables.
    set.WaitBlocksWritten();
    CRefPtr<CExchNodeMgr> table(new CExchNodeMgr());
    CRefPtr<CAttDICMgr> dic(new CAttDICMgr());
    table->Open(vq::kQfFileMemory);
    dic->Open(vq::kQfFileMemory);
    DWORD n;
    table->Append("root", 4, &n);
    ASSERT_EQ(0u, set.Finish(table.Get(), dic.Get()));
    ASSERT_EQ(0u, set.Close(1));
  }
  char16_t last[260];
  // Looks up the volume by the task id in the image folder. The result is the last volume of the
  // chain, and that is where reading starts.
  ASSERT_EQ(0u, task.ResolveImagePath(VqUtf8ToWide(dir.path() + "/").c_str(), task.Setup().taskId, last, 260, false));
  EXPECT_NE(std::u16string::npos, std::u16string(last).find(u"_0002.vqi"));  // three volumes, the tail in the last
  ImageParam r = p;
  // The reader reuses the writer's parameters and differs in the operation, the backup index and
  // the path of the last volume.
  r.nOperation = 1;
  r.nBackupIndex = 0;
  std::copy(last, last + 260, r.Storage.szPath);
  CExchImgVolMgr reader;
  ASSERT_EQ(0u, reader.SetCallback(&CDravixImageRequests::Callback, &requests));
  CRefPtr<CExchNodeMgr> table;
  ASSERT_EQ(0u, reader.Open(&r, &table, nullptr));
  // The four bytes of "root" appended before Finish come back through the table.
  EXPECT_EQ(4u, table->GetSize());
  std::vector<uint8_t> back(0x40000);
  for (int i = 0; i < 3; ++i) {
    uint32_t got = 0;
    ASSERT_EQ(0u, reader.ReadBlock(&records[i * 20], back.data(), 0x40000, &got));
    EXPECT_EQ(data, back);
  }
  reader.Close(0);
}

}  // namespace
