// The Orlund stand-in: one readable line per user-log record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/SiblingLoader.h"
#include "ExchangeBackup/Siblings/IOrlund.h"

TEST(UserLog, OneReadableLinePerRecord) {
  std::string path = ::testing::TempDir() + "userlog_" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
  IOrlund* log = GetOrlund("Orlund");
  ASSERT_NE(log, nullptr);
  // A value inherited from the environment would let Open succeed and spoil the two refusals
  // checked next.
  unsetenv("VQ_USER_LOG");
  BYTE record[kUserLogRecordSize] = {};
  EXPECT_NE(log->Open(1), 0u) << "no log file named: not opened";
  EXPECT_NE(log->Write(record), 0u);

  setenv("VQ_USER_LOG", path.c_str(), 1);
  ASSERT_EQ(log->Open(1), 0u);
  vq::StoreU32(record, 0, 3);  // failure
  vq::StoreU32(record, 4, 2);  // other
  vq::StoreU32(record, 8, 0x86624);
  vq::StoreU32(record, 16, 62);
  // The first three groups are stored low byte first: 33 22 11 00 prints as 00112233, and 55 44 as
  // 4455. The last eight bytes print in stored order.
  const BYTE id[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::memcpy(record + 96, id, 16);
  vq::WriteFieldText(record, 112, 80, u"Nightly \u2605");
  vq::WriteFieldText(record, 272, 1024, u"Mailbox not backed up.\nReason: locked");
  EXPECT_EQ(log->Write(record), 0u);
  // A text filling its whole field without terminator stays inside the record.
  for (size_t i = 272; i < kUserLogRecordSize; ++i) record[i] = (i % 2) ? 0 : 'x';
  EXPECT_EQ(log->Write(record), 0u);
  // The null record must add no line, which the failing third getline below confirms.
  EXPECT_EQ(vq::ErrorKind(log->Write(nullptr)), 9u);
  log->Close();
  log->Release();
  unsetenv("VQ_USER_LOG");

  std::ifstream in(path);
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, extra));
  // <yyyy-mm-dd hh:mm:ss> of the module's own clock, then the record's fields.
  ASSERT_GT(first.size(), 20u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[13], ':');
  // The time stamp fills the first 19 characters, so the comparison starts at the tab. The line
  // break in the message becomes " | ", which keeps the record on one line.
  EXPECT_EQ(first.substr(19),
            "\tFailure\tOther\tIncremental\tcode=0x00086624\t"
            "{00112233-4455-6677-8899-AABBCCDDEEFF}\tNightly \xE2\x98\x85\tMailbox not backed up. | Reason: locked");
  EXPECT_EQ(second.substr(second.rfind('\t') + 1), std::string(1024, 'x'));
  std::remove(path.c_str());
}
