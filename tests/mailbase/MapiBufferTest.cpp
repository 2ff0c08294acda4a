// The message buffer: its three stores, the thresholds between them, and
// the swap files it adopts.
#include "ExchangeBackup/MailAccess/EwsContent.h"
#include "ExchangeBackup/MailAccess/EwsFolderListing.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiBufferImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "ExchangeBackup/MailAccess/MemoryBuffer.h"
#include "ExchangeBackup/MailAccess/TempMsgFiles.h"
#include "Platform/Storage/StorageApi.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/WideText.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// The limit is exclusive: 104857599 bytes still gets a pooled buffer, while 104857600, which is
// 100 * 1024 * 1024, gets a null pointer. Null is thus the factory's way of sending the content to
// another store, not an error.
TEST(MemoryBufferFactory, SizesBelowOneHundredMebibytesStayInMemory) {
  struct Case {
    uint64_t size;
    bool inMemory;
  };
  const Case cases[] = {{1, true}, {104857599, true}, {104857600, false}, {200000000, false}};
  for (const Case& c : cases) {
    MemoryBuffer* buffer = MemoryBufferFactory::Instance().GetMemoryBuffer(c.size);
    EXPECT_EQ(c.inMemory, buffer != nullptr) << c.size;
    if (buffer != nullptr) MemoryBufferFactory::Instance().ReleaseMemoryBuffer(buffer);
    // Holds in both cases: a refused size gave null, and ReleaseMemoryBuffer clears the caller's
    // pointer, so a released buffer cannot be reached through it again.
    EXPECT_EQ(nullptr, buffer);
  }
  // Through the buffer: the refused size goes to a swap file.
  IMapiBuffer message;
  ASSERT_EQ(0, message.SetSize(104857600));
  EXPECT_TRUE(message.Impl()->HoldsSwapFile());
  // Releasing drops the current store, so the next SetSize on the same object chooses again from
  // the new size.
  message.ReleaseRef();
  ASSERT_EQ(0, message.SetSize(104857599));
  EXPECT_TRUE(message.Impl()->HoldsMemoryBuffer());
  message.ReleaseRef();
}

TEST(MemoryBuffer, GrowsToTheSizePlus1024AndKeepsWithinItsSize) {
  MemoryBuffer buffer;
  EXPECT_EQ(MemoryBuffer::kInitialCapacity, buffer.Capacity());
  uint64_t size = 0;
  EXPECT_EQ(-1, buffer.GetSize(&size));  // empty
  ASSERT_EQ(0, buffer.SetSize(1024 * 1024));
  EXPECT_EQ(1024u * 1024u, buffer.Capacity());
  // Growth adds 1024 bytes to the request: 2097152 becomes a capacity of 2098176. The earlier 1
  // MiB request gained nothing extra because it fitted the capacity already there.
  ASSERT_EQ(0, buffer.SetSize(2 * 1024 * 1024));
  EXPECT_EQ(2u * 1024u * 1024u + 1024u, buffer.Capacity());
  ASSERT_EQ(0, buffer.SetSize(1000));
  EXPECT_EQ(2u * 1024u * 1024u + 1024u, buffer.Capacity());  // never shrinks
  std::vector<uint8_t> bytes(1000, 7);
  uint32_t count = 0;
  EXPECT_EQ(0, buffer.WriteAt(0, bytes.data(), 1000, &count));
  EXPECT_EQ(1000u, count);
  // 1 + 1000 = 1001 bytes exceeds the size of 1000, so the write is refused although the capacity
  // is above 2 MiB. The size is the bound, not the allocation.
  EXPECT_EQ(-2, buffer.WriteAt(1, bytes.data(), 1000, &count));  // writing never grows
  EXPECT_EQ(-2, buffer.ReadAt(999, bytes.data(), 2, &count));    // past the size
  EXPECT_EQ(0, buffer.GetSize(&size));
  EXPECT_EQ(1000u, size);
}

TEST(MapiBuffer, PooledBuffersAreReusedLowestAddressFirst) {
  MemoryBufferFactory& factory = MemoryBufferFactory::Instance();
  MemoryBuffer* a = factory.GetMemoryBuffer(10);
  MemoryBuffer* b = factory.GetMemoryBuffer(10);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // The buffer returned next is decided by address, so the order of the two releases below must
  // not matter.
  MemoryBuffer* lower = a < b ? a : b;
  factory.ReleaseMemoryBuffer(a);
  factory.ReleaseMemoryBuffer(b);
  MemoryBuffer* again = factory.GetMemoryBuffer(10);
  EXPECT_EQ(lower, again);
  factory.ReleaseMemoryBuffer(again);
}

TEST(MapiBuffer, ByteArrayReportsItsSizeAndReadsExactly) {
  IMapiBuffer buffer;
  // The byte array is placed straight into the implementation's slot, which gives the buffer a
  // store before any size is set. TRUE frees the global memory with the last release of the byte
  // array.
  ASSERT_EQ(S_OK, CreateILockBytesOnHGlobal(nullptr, TRUE, &buffer.Impl()->ByteArray()));
  EXPECT_EQ(0, buffer.SetSize(0));
  uint64_t size = 99;
  EXPECT_EQ(0, buffer.GetSize(&size));
  EXPECT_EQ(0u, size);  // a byte array reports 0 bytes
  const char text[] = "0123456789";
  uint32_t count = 0;
  EXPECT_EQ(0, buffer.WriteAt(0, text, 10, &count));
  char back[10] = {};
  EXPECT_EQ(0, buffer.ReadAt(0, back, 10, &count));
  // Only 5 of the 10 bytes asked for exist from offset 5; a partial read counts as a failure.
  EXPECT_EQ(-2, buffer.ReadAt(5, back, 10, &count));  // short
  buffer.ReleaseRef();
  EXPECT_EQ(-1, buffer.ReadAt(0, back, 1, &count));  // no store
}

TEST(MapiBuffer, SwapFileOver4GiBReportsItsFullSize) {
  vqtest::TestFolder folder("vqmailbase");
  std::u16string path = VqUtf8ToWide(folder / "big.msg");
  // 5368709137 bytes does not fit 32 bits. Cut to its low half it would read 1073741841, so a lost
  // high part shows in the size check.
  const uint64_t big = 5ull * 1024 * 1024 * 1024 + 17;
  {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(big - 1);
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(file, "Z", 1, &wrote, nullptr));  // sparse up to here
    // The handle was opened with share mode 0, so it has to be closed before the buffer can open
    // the file.
    CloseHandle(file);
  }
  IMapiBuffer buffer;
  ASSERT_EQ(0, buffer.LoadFromFile(path.c_str()));
  uint64_t size = 0;
  ASSERT_EQ(0, buffer.GetSize(&size));
  EXPECT_EQ(big, size);
  char last = 0;
  uint32_t count = 0;
  EXPECT_EQ(0, buffer.ReadAt(big - 1, &last, 1, &count));
  EXPECT_EQ('Z', last);
  EXPECT_EQ(-2, buffer.ReadAt(big - 1, &last, 2, &count));
  buffer.ReleaseRef();
  EXPECT_TRUE(std::filesystem::exists(folder / "big.msg"));  // loaded, never deleted
}

TEST(MapiBuffer, AdoptionDeletesOnlyFilesTheBufferCreated) {
  vqtest::TestFolder folder("vqmailbase");
  folder.Write("keep.msg", "user data");
  IMapiBuffer buffer;
  // Somebody else's file: read as the content, kept afterwards.
  ASSERT_EQ(0, buffer.SetSwapFilePath(VqUtf8ToWide(folder / "keep.msg").c_str()));
  uint64_t size = 0;
  buffer.GetSize(&size);
  EXPECT_EQ(9u, size);
  buffer.ReleaseRef();
  EXPECT_TRUE(std::filesystem::exists(folder / "keep.msg"));
  // A temporary .msg file named by the buffer: deleted with the content.
  int owner = 0;
  std::u16string temp = buffer.Impl()->NewTempMsgPath(&owner);
  std::string local = VqWideToUtf8(temp);
  { std::ofstream(local) << "msg"; }
  ASSERT_EQ(0, buffer.SetSwapFilePath(temp.c_str()));
  buffer.ReleaseRef();
  EXPECT_FALSE(std::filesystem::exists(local));
  // A file the adoption itself creates is the buffer's as well.
  const std::string fresh = folder / "fresh.msg";
  ASSERT_EQ(0, buffer.SetSwapFilePath(VqUtf8ToWide(fresh).c_str()));
  EXPECT_TRUE(buffer.Impl()->HoldsSwapFile());
  buffer.ReleaseRef();
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // The buffer's own swap file goes when it is emptied.
  ASSERT_EQ(0, buffer.SetSize(MemoryBufferFactory::kMemoryLimit));
  uint32_t count = 0;
  EXPECT_EQ(0, buffer.WriteAt(0, "abc", 3, &count));
  char back[3] = {};
  EXPECT_EQ(0, buffer.ReadAt(0, back, 3, &count));
  buffer.ReleaseRef();
  EXPECT_EQ(-1, buffer.ReadAt(0, back, 3, &count));
}

// Lengths of 4 GiB and more (2 GiB and more where an int answers the
// count) are refused with a failure; none is cut to its low 32 bits.
TEST(MapiBuffer, LengthsBeyondTheirThirtyTwoBitsAreRefusedNotCut) {
  // An adapter's content that claims 4 GiB + 4 bytes over a few real ones.
  uint32_t few[4] = {1, 2, 3, 4};
  SAFEARRAY content{};
  content.cDims = 1;
  content.cbElements = 4;
  content.pvData = few;
  content.vt = VT_UI4;
  content.rgsabound[0] = {0x40000001u, 0};
  IMapiBuffer into;
  EXPECT_NE(0, vq::mail::WriteContentToBuffer(u"Test::SaveMessage", 1, &content, into.Impl()));
  EXPECT_FALSE(into.Impl()->HoldsSwapFile());
  EXPECT_EQ(0u, content.cLocks);
  into.ReleaseRef();

  // A buffer of 4 GiB + 1 bytes does not become an array of 1 byte.
  IMapiBuffer big;
  ASSERT_EQ(0, big.SetSize((1ull << 32) + 1));
  uint32_t count = 0;
  ASSERT_EQ(0, big.WriteAt(0, "x", 1, &count));
  SAFEARRAY* array = vq::mail::BufferToArray(&big, u"Test::ImportMail", 1, 2);
  EXPECT_EQ(nullptr, array);
  if (array != nullptr) SafeArrayDestroy(array);
  big.ReleaseRef();

  // The restore stream answers its count as an int.
  MapiMailMessage record;
  ASSERT_EQ(0, record.StartRestore(100));
  EXPECT_EQ(-1, record.WriteMsg(few, 0x80000000u));
  EXPECT_EQ(4, record.WriteMsg(few, 4));
  GetMessageBuffer()->ReleaseRef();
}

// The temporary folder of the test, as the mail layer sees it.
class TemporaryFolder {
 public:
  TemporaryFolder() : old_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~TemporaryFolder() {
    if (old_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_.c_str(), 1);
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
  const vqtest::TestFolder& folder() const { return folder_; }

 private:
  vqtest::TestFolder folder_{"vqswap"};
  std::string old_;
};

// A swap file holds copies of messages: it leaves the folder as soon as it
// is open, so no way of ending the process leaves it behind.
TEST(MapiBuffer, SwapFilesLeaveTheTemporaryFolderOnceOpen) {
  TemporaryFolder temp;
  IMapiBuffer buffer;
  ASSERT_EQ(0, buffer.SetSize(MemoryBufferFactory::kMemoryLimit));
  ASSERT_TRUE(buffer.Impl()->HoldsSwapFile());
  EXPECT_EQ(temp.Names(), std::vector<std::string>());
  uint32_t count = 0;
  ASSERT_EQ(0, buffer.WriteAt(MemoryBufferFactory::kMemoryLimit - 3, "abc", 3, &count));
  char back[3] = {};
  ASSERT_EQ(0, buffer.ReadAt(MemoryBufferFactory::kMemoryLimit - 3, back, 3, &count));
  EXPECT_EQ(std::string("abc"), std::string(back, 3));
  buffer.ReleaseRef();

  // A temporary .msg file written for the buffer goes when it is adopted.
  int owner = 0;
  const std::u16string path = buffer.Impl()->NewTempMsgPath(&owner);
  { std::ofstream(VqWideToUtf8(path)) << "message"; }
  ASSERT_EQ(temp.Names().size(), 1u);
  ASSERT_EQ(0, buffer.SetSwapFilePath(path.c_str()));
  EXPECT_EQ(temp.Names(), std::vector<std::string>());
  uint64_t size = 0;
  ASSERT_EQ(0, buffer.GetSize(&size));
  ASSERT_EQ(7u, size);
  char text[7] = {};
  ASSERT_EQ(0, buffer.ReadAt(0, text, 7, &count));
  EXPECT_EQ(std::string("message"), std::string(text, 7));
  buffer.ReleaseRef();
}

// A process killed while it wrote a temporary .msg file leaves it; the next
// start removes it, and keeps the files of live processes and other files.
TEST(MapiBuffer, TemporaryFilesOfAKilledProcessAreRemovedAtTheNextStart) {
  TemporaryFolder temp;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IMapiBuffer buffer;
    int owner = 0;
    std::ofstream(VqWideToUtf8(buffer.Impl()->NewTempMsgPath(&owner))) << "half a message";
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(temp.Names().size(), 1u);  // the killed process's file
  const std::string orphan = temp.Names()[0];

  IMapiBuffer live;
  int owner = 0;
  const std::u16string own = live.Impl()->NewTempMsgPath(&owner);
  { std::ofstream(VqWideToUtf8(own)) << "in use"; }
  { std::ofstream(temp.folder() / "user.msg") << "not ours"; }
  EXPECT_EQ(1, TempMsgFiles::RemoveOrphans());
  std::vector<std::string> names = temp.Names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept = {VqWideToUtf8(own.substr(own.rfind(u'/') + 1)), "user.msg"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
  EXPECT_EQ(std::find(names.begin(), names.end(), orphan), names.end());
  ASSERT_EQ(0, live.SetSwapFilePath(own.c_str()));
  live.ReleaseRef();
}

}  // namespace
