// The Dravix stand-in's answers about a task's image set, read from the
// volume headers in the image folder, and the Korrel stand-in's copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ExchangeBackup/LeBytes.h"
#include "Platform/Siblings/Dravix/DravixTask.h"
#include "Platform/Siblings/ImageSet/ImageSetScan.h"
#include "Platform/Siblings/Korrel/KorrelCopy.h"
#include "Platform/Win32/WideText.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

using vq::dravix::CDravixTask;

const uint8_t kTask[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kOtherTask[16] = {9};

// A chain of three backups of the task (volumes 0 to 3, the last volume of
// each backup finished), plus files that do not belong to it.
class ImageFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& f = folder_.Slashed();
    WriteVolumeFile(f, "Task_0000.vqi", kTask, 0, 0, 0, false, 10000);
    WriteVolumeFile(f, "Task_0001.vqi", kTask, 1, 0, 0, true, 5000);
    WriteVolumeFile(f, "Task_0002.vqi", kTask, 2, 1, 0x4000, true, 300);
    WriteVolumeFile(f, "Task_0003.vqi", kTask, 3, 2, 0x8000, true, 200);
    WriteVolumeFile(f, "Other_0000.vqi", kOtherTask, 0, 0, 0, true);
    std::ofstream(f + "notes.txt") << "not an image";
    std::filesystem::create_directory(f + "sub");
  }

  std::u16string Path(const char* name = "") const { return folder_.WideSlashed() + VqUtf8ToWide(name); }

  vqtest::TestFolder folder_;
  CDravixTask task_;
};

TEST_F(ImageFolderTest, ListsTheTaskFilesNewestFirst) {
  DWORD count = 0;
  ASSERT_EQ(task_.ListImageFiles(Path().c_str(), kTask, nullptr, &count), 0u);
  EXPECT_EQ(count, 4u);
  std::vector<uint8_t> records(count * vq::imageset::ImageFileRecord::kSize);
  DWORD filled = 3;  // room for three records only
  ASSERT_EQ(task_.ListImageFiles(Path().c_str(), kTask, records.data(), &filled), 0u);
  ASSERT_EQ(filled, 3u);
  const char* names[] = {"Task_0003.vqi", "Task_0002.vqi", "Task_0001.vqi"};
  const uint64_t sizes[] = {128 + 200 + 128, 128 + 300 + 128, 128 + 5000 + 128};
  for (DWORD i = 0; i < filled; ++i) {
    const uint8_t* r = records.data() + i * vq::imageset::ImageFileRecord::kSize;
    char16_t path[272];
    vq::ReadFieldText(r, 44, 272, path, 272);
    EXPECT_EQ(Utf8(path), folder_.Slashed() + names[i]);
    EXPECT_EQ(vq::LoadU64(r, 24), sizes[i]);
    EXPECT_EQ(vq::LoadU32(r, 0), 3 - i);
  }
  // A path naming a file of the folder, or the folder without a separator,
  // names the same set; another folder holds none.
  std::u16string noSeparator = Path();
  noSeparator.pop_back();
  for (const std::u16string& p : {Path("Task_0001.vqi"), noSeparator}) {
    count = 0;
    EXPECT_EQ(task_.ListImageFiles(p.c_str(), kTask, nullptr, &count), 0u);
    EXPECT_EQ(count, 4u);
  }
  EXPECT_EQ(task_.ListImageFiles(Path("sub/").c_str(), kTask, nullptr, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(vq::ErrorKind(task_.ListImageFiles(nullptr, kTask, nullptr, &count)), vq::kErrBadArgument);
}

TEST_F(ImageFolderTest, ResolvesTheLastFinishedVolume) {
  char16_t out[260];
  ASSERT_EQ(task_.ResolveImagePath(Path().c_str(), kTask, out, 260, false), 0u);
  EXPECT_EQ(Utf8(out), folder_.Slashed() + "Task_0003.vqi");
  ASSERT_EQ(task_.ResolveImagePath(Path().c_str(), kTask, out, 260, true), 0u);
  EXPECT_EQ(Utf8(out), folder_.Slashed() + "Task_0003.vqi");
  // Too small a buffer for the path is a bad argument, not a cut path.
  EXPECT_EQ(vq::ErrorKind(task_.ResolveImagePath(Path().c_str(), kTask, out, 8, false)), vq::kErrBadArgument);
}

TEST_F(ImageFolderTest, WithoutAnImageOfTheTask) {
  const uint8_t unknown[16] = {0x42};
  char16_t out[260] = u"stale";
  // A first full backup: nothing to resolve, a new chain.
  EXPECT_EQ(task_.ResolveImagePath(Path().c_str(), unknown, out, 260, false), 0u);
  EXPECT_EQ(out[0], 0);
  // Media type 64 tells the caller so.
  EXPECT_EQ(vq::ErrorKind(task_.ResolveImagePath(Path().c_str(), unknown, out, 260, true)), vq::kErrRecordMissing);
  // Volumes of the task without a finished one: a broken chain.
  WriteVolumeFile(folder_.Slashed(), "Broken_0000.vqi", unknown, 0, 0, 0, false);
  EXPECT_EQ(vq::ErrorKind(task_.ResolveImagePath(Path().c_str(), unknown, out, 260, false)), vq::kErrRecordMissing);
}

TEST_F(ImageFolderTest, SetUpBasesAndCheck) {
  std::vector<uint8_t> body(11901, 0);
  std::memcpy(body.data(), kTask, 16);
  EXPECT_EQ(vq::ErrorKind(task_.SetBase(false, Path("Task_0003.vqi").c_str(), nullptr, 0)), vq::kErrBadArgument);
  ASSERT_EQ(task_.SetupTask(Path("Task_0003.vqi").c_str(), body.data(), 1, 1), 0u);
  EXPECT_EQ(Utf8(task_.Setup().folder), folder_.Slashed());
  EXPECT_EQ(task_.Setup().backupType, 1);
  ASSERT_EQ(task_.SetBase(false, Path("Task_0003.vqi").c_str(), u"pw", 4), 0u);
  EXPECT_TRUE(task_.Setup().basePassword);
  EXPECT_EQ(task_.Setup().basePasswordBytes, 4u);
  // A password length that does not match the text, or odd, is refused.
  EXPECT_EQ(vq::ErrorKind(task_.SetBase(true, Path("Task_0003.vqi").c_str(), nullptr, 4)), vq::kErrBadArgument);
  EXPECT_EQ(vq::ErrorKind(task_.SetBase(true, Path("Task_0003.vqi").c_str(), u"pw", 3)), vq::kErrBadArgument);
  EXPECT_EQ(vq::ErrorKind(task_.SetBase(true, Path("sub/").c_str(), nullptr, 0)), vq::kErrRecordMissing);
  EXPECT_EQ(vq::ErrorKind(task_.SetupTask(Path().c_str(), body.data(), 0, 3)), vq::kErrBadArgument);

  // Volume files of headers only are no readable image: the check reads every
  // block (a real image is checked in tests/imagereader).
  EXPECT_EQ(vq::ErrorKind(task_.CheckImage()), vq::kErrCodec);
  // A newer volume that was never finished: the image does not end well.
  WriteVolumeFile(folder_.Slashed(), "Task_0004.vqi", kTask, 4, 3, 0x4000, false);
  EXPECT_EQ(vq::ErrorKind(task_.CheckImage()), vq::kErrCodec);
}

TEST(ImageSetScan, HeaderValidity) {
  vqtest::TestFolder folder;
  const std::string path = WriteVolumeFile(folder.Slashed(), "v.vqi", kTask, 0, 0, 0, true);
  std::vector<char> bytes(128);
  std::ifstream(path, std::ios::binary).read(bytes.data(), 128);
  EXPECT_TRUE(vq::imageset::IsValidVolumeHeader(reinterpret_cast<uint8_t*>(bytes.data())));
  bytes[33] ^= 1;  // the volume number, under the checksum
  EXPECT_FALSE(vq::imageset::IsValidVolumeHeader(reinterpret_cast<uint8_t*>(bytes.data())));
}

class KorrelCopyTest : public ImageFolderTest {
 protected:
  std::vector<uint8_t> Request(const std::u16string& destination) {
    std::vector<uint8_t> request(KorrelCopyRequest::kSize, 0);
    vq::WriteFieldText(request.data(), 0, 570, destination.c_str());
    vq::WriteFieldText(request.data(), 1144, 272, Path().c_str());
    std::memcpy(request.data() + 2432, kTask, 16);
    return request;
  }
  static DWORD Progress(void* context, DWORD percent) {
    static_cast<std::vector<DWORD>*>(context)->push_back(percent);
    return 0;
  }
};

TEST_F(KorrelCopyTest, CopiesTheTaskFilesWithProgress) {
  vqtest::TestFolder target;
  std::vector<DWORD> percents;
  vq::korrel::CKorrelCopy copy;
  ASSERT_EQ(copy.Copy(Request(target.WideSlashed() + u"copy").data(), &KorrelCopyTest::Progress, &percents), 0u);
  ASSERT_EQ(copy.Copied().size(), 4u);
  for (const char* name : {"Task_0000.vqi", "Task_0001.vqi", "Task_0002.vqi", "Task_0003.vqi"}) {
    const std::string a = folder_.Slashed() + name, b = target.Slashed() + "copy/" + name;
    ASSERT_TRUE(std::filesystem::exists(b)) << name;
    EXPECT_EQ(std::filesystem::file_size(a), std::filesystem::file_size(b));
  }
  EXPECT_FALSE(std::filesystem::exists(target.Slashed() + "copy/Other_0000.vqi"));
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100u);
}

TEST_F(KorrelCopyTest, Refusals) {
  vq::korrel::CKorrelCopy copy;
  EXPECT_EQ(vq::ErrorKind(copy.Copy(nullptr, nullptr, nullptr)), vq::kErrBadArgument);
  EXPECT_EQ(vq::ErrorKind(copy.Copy(Request(u"").data(), nullptr, nullptr)), vq::kErrBadArgument);
  std::vector<uint8_t> request = Request(folder_.WideSlashed() + u"copy");
  request[2432] ^= 0xFF;  // a task without files
  EXPECT_EQ(vq::ErrorKind(copy.Copy(request.data(), nullptr, nullptr)), vq::kErrRecordMissing);
  // The destination is a file, not a folder.
  EXPECT_EQ(vq::ErrorKind(copy.Copy(Request(Path("notes.txt")).data(), nullptr, nullptr)), 0x105u);
  // A progress callback that asks to stop.
  vqtest::TestFolder target;
  auto stop = [](void*, DWORD) -> DWORD { return 1; };
  EXPECT_EQ(vq::ErrorKind(copy.Copy(Request(target.WideSlashed()).data(), stop, nullptr)), vq::kErrRefused);
}

}  // namespace
