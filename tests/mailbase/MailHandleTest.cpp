// The handles without an object behind them, the message buffer they hand
// out, and the restore stream.
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts are 0; a call that would hand something out fails and clears what
// it would have handed out, so no caller takes an untouched pointer or an
// unwritten record for success.
TEST(MailHandles, WithoutAnObjectCountsAreZeroAndItemsAndRecordsFail) {
  MapiMailBox box(nullptr);
  MapiMailFolder* folder = reinterpret_cast<MapiMailFolder*>(0x1);
  EXPECT_EQ(0, box.GetFolderCount());
  EXPECT_EQ(-1, box.GetFolderItem(0, &folder));
  EXPECT_EQ(nullptr, folder);
  MapiMailFolder loose;
  folder = reinterpret_cast<MapiMailFolder*>(0x1);
  MapiMailMessage* message = reinterpret_cast<MapiMailMessage*>(0x1);
  EXPECT_EQ(0, loose.GetSubFolderCount());
  EXPECT_EQ(0, loose.GetMailMessageCount());
  EXPECT_EQ(-1, loose.GetSubFolderItem(0, &folder));
  EXPECT_EQ(nullptr, folder);
  EXPECT_EQ(-1, loose.GetMailMessage(0, &message));
  EXPECT_EQ(nullptr, message);
  uint32_t size = 10;
  void* bytes = nullptr;
  EXPECT_EQ(-2, loose.SaveData(&bytes, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0, loose.ReleaseRef());
  MapiMailMessage record;
  size = 10;
  EXPECT_EQ(-1, record.SaveData(&bytes, &size));
  EXPECT_EQ(-1, record.ExportToFile(u"/tmp/x.msg"));
  EXPECT_EQ(0, record.ReleaseRef());
}

TEST(MailHandles, SaveMessageWithoutAnObjectLeavesTheBufferAlone) {
  IMapiBuffer* shared = GetMessageBuffer();
  // Drops what an earlier test may have left; the pointer stays usable afterwards.
  shared->ReleaseRef();
  ASSERT_EQ(0, shared->SetSize(3));
  uint32_t count = 0;
  ASSERT_EQ(0, shared->WriteAt(0, "abc", 3, &count));
  MapiMailMessage record;
  IMapiBuffer* handed = nullptr;
  // The call must fail before it touches the buffer, so "abc" is still there and no buffer is
  // handed out.
  EXPECT_EQ(-1, record.SaveMessage(&handed));
  EXPECT_EQ(nullptr, handed);
  char back[3] = {};
  EXPECT_EQ(0, shared->ReadAt(0, back, 3, &count));
  EXPECT_EQ(std::string("abc"), std::string(back, 3));
  shared->ReleaseRef();
}

TEST(MailHandles, RestoreStreamTakesNoMoreThanItsAnnouncedSize) {
  MapiMailMessage record;
  ASSERT_EQ(0, record.StartRestore(100));
  std::vector<uint8_t> bytes(60, 1);
  EXPECT_EQ(60, record.WriteMsg(bytes.data(), 60));
  EXPECT_EQ(40, record.WriteMsg(bytes.data(), 40));
  // 60 and 40 bytes have used up the announced 100, so one more byte is turned away with a count
  // of 0 and not with a negative value.
  EXPECT_EQ(0, record.WriteMsg(bytes.data(), 1));
  uint64_t size = 0;
  GetMessageBuffer()->GetSize(&size);
  EXPECT_EQ(100u, size);
  GetMessageBuffer()->ReleaseRef();
}

}  // namespace
