// The cloud file over the Strandel stand-in: open modes, the full
// destination's question, and files that the common file sends there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/CommonFile.h"
#include "ExchangeBackup/ImageProc/CommonFileCloud.h"
#include "ExchangeBackup/ImageProc/ExchBkImage.h"
#include "tests/support/TestVolumes.h"

namespace {

// Runs the cloud file against a module that keeps its objects under a local folder, so results can
// be checked by reading plain files. The fixture points VQ_CLOUD_ROOT at its scratch folder before
// each test, and VQ_CLOUD_QUOTA, when set, limits what fits. Host plays the caller: its callback
// records each message, may change the quota and returns a preset answer, which decides whether a
// write that did not fit is tried again. Later tests reach the same module through the common file
// and through a whole image.
struct Host {
  std::vector<DWORD> messages;
  DWORD answer = 0;
  const char* quotaOnRetry = nullptr;
  static DWORD Callback(void* context, DWORD message, void*) {
    Host* self = static_cast<Host*>(context);
    self->messages.push_back(message);
    // The new quota must be in place before the callback returns, since the retry follows its
    // answer.
    if (self->quotaOnRetry) setenv("VQ_CLOUD_QUOTA", self->quotaOnRetry, 1);
    return self->answer;
  }
};

class CloudFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VQ_CLOUD_ROOT", tmp.path().c_str(), 1);
    unsetenv("VQ_CLOUD_QUOTA");
  }
  void TearDown() override {
    // Environment variables belong to the whole process, so values left set would reach later
    // tests.
    unsetenv("VQ_CLOUD_QUOTA");
    unsetenv("VQ_CLOUD_ROOT");
  }
  vqtest::TestFolder tmp;
  Host host;
};

TEST_F(CloudFile, ModesMapToTheModule) {
  CCommonFileCloud file(&Host::Callback, &host);
  const char16_t* path = u"Cloud\\bucket\\set\\vol0.img";
  // Mode 0 needs an existing object; the module's answer passes unchanged.
  EXPECT_EQ(file.Open(path, 0), static_cast<vq::ErrorCode>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(vq::ErrorKind(file.Open(path, 4)), vq::kErrBadArgument);
  DWORD n = 0;
  EXPECT_EQ(vq::ErrorKind(file.Write("x", 1, &n)), 0x105u);
  EXPECT_EQ(file.GetSize(), ~0ull);
  for (uint32_t mode : {1u, 3u}) {
    ASSERT_EQ(file.Open(path, mode), 0u) << mode;
    ASSERT_EQ(file.Seek(0, 0, 2), 0u);
    ASSERT_EQ(file.Write("hello", 5, &n), 0u);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(file.Close(), 0u);
  }
  EXPECT_EQ(ReadAll(tmp.path() + "/bucket/set/vol0.img"),
            std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'}));
  ASSERT_EQ(file.Open(path, 2), 0u);
  EXPECT_EQ(file.GetSize(), 10u);
  ASSERT_EQ(file.Seek(3, 0, 0), 0u);
  ASSERT_EQ(file.SetEnd(), 0u);
  char buf[16] = {};
  ASSERT_EQ(file.Seek(0, 0, 0), 0u);
  ASSERT_EQ(file.Read(buf, sizeof(buf), &n), 0u);
  EXPECT_EQ(std::string(buf, n), "hel");
  file.Close();
  EXPECT_EQ(file.GetSize(), ~0ull);
  // Paths that would leave the bucket's folder are refused by the module.
  EXPECT_NE(file.Open(u"Cloud\\bucket\\..\\..\\etc\\x", 1), 0u);
  EXPECT_NE(file.Open(u"Cloud\\onlybucket", 1), 0u);
}

TEST_F(CloudFile, FullDestinationAsksTheHost) {
  const char16_t* path = u"Cloud\\bucket\\full.img";
  std::vector<uint8_t> data(1000, 7);
  DWORD n = 0;
  {
    // Retry after the host made room: the same bytes are written again.
    setenv("VQ_CLOUD_QUOTA", "100", 1);
    // The answer stays 0, which asks for another try: 1,000 bytes do not fit in 100, the callback
    // raises the quota to 100,000, and the caller sees one successful write.
    host.quotaOnRetry = "100000";
    CCommonFileCloud file(&Host::Callback, &host);
    ASSERT_EQ(file.Open(path, 3), 0u);
    ASSERT_EQ(file.Write(data.data(), 1000, &n), 0u);
    EXPECT_EQ(host.messages, std::vector<DWORD>({34}));
  }
  EXPECT_EQ(ReadAll(tmp.path() + "/bucket/full.img").size(), 1000u);
  {
    setenv("VQ_CLOUD_QUOTA", "10", 1);
    host.quotaOnRetry = nullptr;
    // This answer ends the write, and its own code is not passed on: kErrCancelled from the host
    // reaches the caller as kErrRefused.
    host.answer = VQ_ERROR(vq::kModuleFrame, vq::kErrCancelled);
    CCommonFileCloud file(&Host::Callback, &host);
    ASSERT_EQ(file.Open(path, 3), 0u);
    EXPECT_EQ(vq::ErrorKind(file.Write(data.data(), 1000, &n)), vq::kErrRefused);
  }
  {
    // The quota of 10 still holds from the block above; with no callback to ask, the write reports
    // the full destination itself.
    CCommonFileCloud file(nullptr, nullptr);
    ASSERT_EQ(file.Open(path, 3), 0u);
    EXPECT_EQ(vq::ErrorKind(file.Write(data.data(), 1000, &n)), vq::kErrDestinationFull);
  }
}

TEST_F(CloudFile, CommonFileSendsCloudPathsToTheModule) {
  CCommonFile file(&Host::Callback, &host);
  // The odd casing shows that the prefix is matched without regard to case.
  ASSERT_EQ(file.Open(u"cLOUD\\b\\k.bin", 3), 0u);
  EXPECT_TRUE(file.IsCloud());
  DWORD n = 0;
  ASSERT_EQ(file.Write("abc", 3, &n), 0u);
  file.Close();
  EXPECT_EQ(ReadAll(tmp.path() + "/b/k.bin").size(), 3u);
}

TEST_F(CloudFile, ImageWrittenToTheCloudReadsBack) {
  TestVolumes volumes("Cloud\\bucket\\images");
  // With blocks of 0x40000 bytes this makes two full ones and a last one of 175,712.
  const std::vector<uint8_t> data = MakeData(700000, 3);
  {
    CExchBkImage* image = CreateExchBkImage();
    // The empty last volume means there is no earlier backup to continue.
    ImageParam p = WriteParam(0, 1, 1, "");
    ASSERT_EQ(image->Open(&p, &TestVolumes::Callback, &volumes), 0u);
    const DWORD node = image->AddChildNode(0, u"n", 10, nullptr);
    ASSERT_EQ(WriteWholeStream(image, node, 10, data), 0u);
    ASSERT_EQ(image->CloseStream(node, nullptr, 0), 0u);
    EXPECT_EQ(image->Close(1), 0u);
    ReleaseExchBkImage(image);
  }
  EXPECT_EQ(ReadAll(tmp.path() + "/bucket/images/vol0000.img").size() % 4096, 0u);
  CExchBkImage* reader = CreateExchBkImage();
  ImageParam r = ReadParam(volumes.PathOf(0), 0);
  ASSERT_EQ(reader->Open(&r, &TestVolumes::Callback, &volumes), 0u);
  // On an image opened for reading, adding the node under its stored name gives the handle its
  // stream is read through.
  const DWORD node = reader->AddChildNode(0, u"n", 10, nullptr);
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadWholeStream(reader, node, 10, &got), 0u);
  EXPECT_TRUE(got == data);
  reader->Close(0);
  ReleaseExchBkImage(reader);
}

}  // namespace
