// The records of the image file set and the image parameter block: golden
// bytes for fixed inputs (computed from the layout tables by a separate
// program), every check failing on one changed byte, and the parameter rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExchangeBackup/ImageProc/BlockHeader.h"
#include "ExchangeBackup/ImageProc/ByteOrder.h"
#include "ExchangeBackup/ImageProc/Crc64.h"
#include "ExchangeBackup/ImageProc/ExtentRecord.h"
#include "ExchangeBackup/ImageProc/ImageParam.h"
#include "ExchangeBackup/ImageProc/SectionDescriptor.h"
#include "ExchangeBackup/ImageProc/TaskBlock.h"
#include "ExchangeBackup/ImageProc/VolumeHeader.h"
#include "ExchangeBackup/ImageProc/VolumeInfoBlock.h"
#include "tests/imageprimitives/ImageLogCapture.h"
#include "tests/imageprimitives/TestBytes.h"
#include "tests/support/ImageParamBuilder.h"

namespace {

using vqt::Hex;

// The records store the first three parts with the low byte first and data4 in order, so this
// value appears in the golden bytes as 78563412 bc9a f0de 0102030405060708.
ImageGuid FixedGuid() {
  ImageGuid g;
  g.data1 = 0x12345678;
  g.data2 = 0x9ABC;
  g.data3 = 0xDEF0;
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(i + 1);
  return g;
}

// Stored as the eight bytes e8 07 05 11 0d 2d 1e 05: the year takes two bytes with the low one
// first, and the other fields take one each. The values differ enough to expose most swapped
// fields.
ImageTime FixedTime() {
  ImageTime t;
  t.year = 2024;
  t.month = 5;
  t.day = 17;
  t.hour = 13;
  t.minute = 45;
  t.second = 30;
  t.weekday = 5;
  return t;
}

// Flips the lowest bit of one byte at a time and expects the check to fail. The flip is undone
// before the next step, so exactly one byte is wrong each time. The bytes of the stored checksum
// are included, since a changed checksum no longer matches the record.
template <class F>
void ExpectEveryByteMatters(const uint8_t* good, size_t n, F check) {
  // The untouched record has to pass first, or a check that refuses everything would satisfy the
  // loop.
  ASSERT_TRUE(check(good));
  std::vector<uint8_t> copy(good, good + n);
  for (size_t i = 0; i < n; ++i) {
    copy[i] ^= 0x01;
    EXPECT_FALSE(check(copy.data())) << "byte " << i;
    copy[i] ^= 0x01;
  }
}

// Copies the text and adds a terminator without knowing the size of the field, so the caller must
// leave room for both. Whatever the field held behind the terminator stays there.
void SetText(char16_t* field, const std::u16string& text) {
  std::memcpy(field, text.data(), text.size() * 2);
  field[text.size()] = 0;
}

TEST(VolumeHeaderRecord, GoldenBytesAndCheck) {
  VolumeHeader h;
  h.tag = 0x474D4945;  // "EIMG"
  h.taskId = FixedGuid();
  h.volumeNumber = 3;
  h.backupIndex = 2;
  h.modeFlags = vq::ModeFlagsOf(1);
  h.codecType = 5;
  h.cryptModel = 1;
  h.backupMode = 1;
  h.tmCreate = FixedTime();
  h.startAddress = 0x123456789Aull;
  ASSERT_EQ(vq::ComputePasswordCheck(u"secret", h.passwordCheck), 0u);
  EXPECT_EQ(Hex(h.passwordCheck, 16), "cca6367c8c1ffd8ec2bc42d1576d3333");
  h.hostVolumeValue = 0x11223344;
  h.baseVolume = 2;
  h.imageId = 0xCAFEBABE;
  uint8_t out[128];
  ASSERT_EQ(h.Seal(out), 0u);
  EXPECT_EQ(Hex(out, 128),
            "45494d47800000000400020067e98fa378563412bc9af0de010203040506070803000000020000000040000005010100"
            "e80705110d2d1e059a78563412000000cca6367c8c1ffd8ec2bc42d1576d3333000000004433221102000000bebafeca"
            "0000000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(h.checksum, 0xA38FE967u);
  ExpectEveryByteMatters(out, 128, [](const uint8_t* p) { return VolumeHeader::Check(p, 0); });
  EXPECT_FALSE(VolumeHeader::Check(out, 1));
  // A trailer is a byte-for-byte copy; loading and sealing again changes nothing.
  VolumeHeader back = VolumeHeader::Load(out);
  uint8_t again[128];
  ASSERT_EQ(back.Seal(again), 0u);
  EXPECT_EQ(std::memcmp(out, again, 128), 0);
}

TEST(VolumeHeaderRecord, ImageIdPasswordCheckAndModes) {
  uint32_t id = 0;
  ASSERT_EQ(vq::ComputeImageId(FixedGuid(), FixedTime(), &id), 0u);
  EXPECT_EQ(id, 0xA8A87947u);
  uint8_t check[16];
  // An empty password is refused as a bad argument and does not yield a check value that would
  // look like a real one.
  EXPECT_EQ(vq::ErrorKind(vq::ComputePasswordCheck(u"", check)), 9u);
  EXPECT_EQ(vq::ModeFlagsOf(0), 0u);
  EXPECT_EQ(vq::ModeFlagsOf(1), 0x4000u);
  EXPECT_EQ(vq::ModeFlagsOf(2), 0x8000u);
  VolumeHeader unencrypted;
  uint8_t out[128];
  ASSERT_EQ(unencrypted.Seal(out), 0u);
  // Offsets 64 to 79 hold the password check. They stay zero when no password was set.
  for (int i = 64; i < 80; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(TaskBlockRecord, BuiltFromTheParameterBlock) {
  ImageParam p;
  SetText(p.szTaskName, u"Nightly mail");
  SetText(p.szDescription, u"Mailboxes of the sales team");
  SetText(p.szImageName, u"Exchange 2010 SP3");
  p.nTaskValue = 0x0102030405060708ull;
  SetText(p.szPassword, u"secret");  // never copied into the block
  // The filler is not zero, so a byte that BuildTaskBlock left unwritten would keep 0xAA and
  // change the CRC taken over the whole block below.
  std::vector<uint8_t> block(TaskBlock::kSize, 0xAA);
  ASSERT_EQ(vq::BuildTaskBlock(p, block.data()), 0u);
  EXPECT_EQ(std::memcmp(block.data(), "TASK", 4), 0);
  // The block's own CRC sits right behind the four-byte tag, and the task name follows it at
  // offset 12.
  EXPECT_EQ(vq::LoadU64(block.data() + 4), 0x5A9838CE6B7C7FEDull);
  EXPECT_EQ(vq::Crc64Bytewise(vq::kCrc64Init, block.data(), block.size()), 0x6D40AC3855F7AA2Cull);  // every byte
  EXPECT_EQ(TaskBlock::LoadTaskValue(block.data()), 0x0102030405060708ull);
  ExpectEveryByteMatters(block.data(), block.size(), TaskBlock::Check);

  // Texts without a terminator inside their field are cut at the field.
  for (auto& c : p.szTaskName) c = u'x';
  // The name field is 160 bytes long, so its last character lies at 12 + 158 = 170 and the
  // description starts at 172. All 80 characters are kept and no terminator is added, so a reader
  // must stop at the end of the field.
  ASSERT_EQ(vq::BuildTaskBlock(p, block.data()), 0u);
  EXPECT_EQ(vq::LoadU16(block.data() + 12 + 158), u'x');
  EXPECT_EQ(vq::LoadU16(block.data() + 172), u'M');
}

TEST(SectionRecords, GoldenBytesAndChecks) {
  BlockHeader bh;
  bh.encodedLength = 1000;
  bh.crc64 = 0xF10896EFC03E0514ull;
  uint8_t b[16];
  // The 16 bytes are the length 1000 as e8030000, the CRC of the data with its low byte first, and
  // a four-byte checksum of the header itself.
  ASSERT_EQ(bh.Seal(b), 0u);
  EXPECT_EQ(Hex(b, 16), "e803000014053ec0ef9608f17afb39d1");
  ExpectEveryByteMatters(b, 16, BlockHeader::Check);
  EXPECT_EQ(BlockHeader::Load(b).crc64, bh.crc64);

  SectionDescriptor sd;
  sd.size = 0x54321;
  sd.address = 0x10A0;
  uint8_t d[20];
  ASSERT_EQ(sd.Seal(d), 0u);
  EXPECT_EQ(Hex(d, 20), "2143050000000000a010000000000000cbc1a1ea");
  ExpectEveryByteMatters(d, 20, SectionDescriptor::Check);
  // A section not yet written has size 0 and an address of all ones. It can still be sealed like
  // any other descriptor, so an empty entry also carries a checksum.
  SectionDescriptor none;
  EXPECT_FALSE(none.IsWritten());
  ASSERT_EQ(none.Seal(d), 0u);
  EXPECT_EQ(Hex(d, 20), "0000000000000000ffffffffffffffffee5a2c5a");

  ExtentRecord fresh;
  EXPECT_EQ(fresh.length, 0u);
  EXPECT_EQ(fresh.address, ~0ull);
  EXPECT_EQ(fresh.crc64, ~0ull);
  ExtentRecord er;
  er.length = 0x3FFF0;
  er.address = 0x1080;
  er.crc64 = 0x0123456789ABCDEFull;
  uint8_t e[20];
  // An extent record is 4 bytes of length, 8 of address and 8 of CRC. It has no checksum of its
  // own, which is why it is stored and not sealed and why no changed-byte test follows.
  er.Store(e);
  EXPECT_EQ(Hex(e, 20), "f0ff03008010000000000000efcdab8967452301");
  EXPECT_EQ(ExtentRecord::Load(e).crc64, er.crc64);
}

TEST(VolumeInfoBlockRecord, GoldenBytesAndCheck) {
  VolumeInfoBlock ib;
  ib.countedLength = 0x2000000;
  ib.startAddress = 0x123456789Aull;
  ib.tmCreate = FixedTime();
  ib.modeFlags = 0x4000;
  ib.volumeNumber = 3;
  ib.hostVolumeValue = 0x11223344;
  ib.backupIndex = 2;
  ib.hostValue2 = 0x55667788;
  // Two characters outside ASCII show that the label is kept as UTF-16 with the low byte first:
  // they appear as 1320 and a903 in the golden bytes. The last one is the tenth character, read
  // back as label[9] at the end.
  SetText(ib.label, u"Disk 4 \u2013 \u03A9");
  ib.imageId = 0xCAFEBABE;
  ib.baseVolume = 2;
  ib.allBytes = 0x2000ABC;
  // The tail's order for the last volume: CRC over the block with the CRC
  // field 0 and the running CRC not yet filled in, then the running CRC.
  uint8_t out[256];
  ib.Store(out);
  // The CRC is computed from the stored bytes, so the first Store has to come before it. A second
  // Store is needed afterwards, because the results reach only the structure and not the buffer.
  ASSERT_EQ(VolumeInfoBlock::ComputeCrc(out, &ib.blockCrc), 0u);
  EXPECT_EQ(ib.blockCrc, 0x6A30AD40F00AC9D9ull);
  ib.runningCrc = 0x0DDBA11DEADBEEF0ull;
  ib.Store(out);
  EXPECT_EQ(Hex(out, 256),
            "00000002000000009a78563412000000e80705110d2d1e05004000000300000044332211020000008877665544006900"
            "73006b0020003400200013202000a9030000000000000000000000000000000000000000000000000000000000000000"
            "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "00000000000000000000000000000000000000000000000000000000d9c90af040ad306abebafeca02000000f0eedbea"
            "1da1db0dbc0a000200000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "00000000000000000000000000000000");
  // With true the block passes although its running CRC was filled in after the block CRC was
  // taken. With false the same bytes fail, so a caller has to know which kind of block it is
  // reading.
  EXPECT_TRUE(VolumeInfoBlock::CheckOwn(out, true));
  EXPECT_FALSE(VolumeInfoBlock::CheckOwn(out, false));
  // Every byte outside the two CRC fields is covered.
  for (size_t i = 0; i < 256; ++i) {
    // The block CRC lies at offsets 172 to 179 and the running CRC at 188 to 195. The eight bytes
    // between them, the image id and the base volume, are still checked.
    if ((i >= 172 && i < 180) || (i >= 188 && i < 196)) continue;
    out[i] ^= 0x40;
    EXPECT_FALSE(VolumeInfoBlock::CheckOwn(out, true)) << i;
    out[i] ^= 0x40;
  }
  VolumeInfoBlock back = VolumeInfoBlock::Load(out);
  EXPECT_EQ(back.label[9], u'\u03A9');
  EXPECT_EQ(back.runningCrc, ib.runningCrc);
}

// A block that passes the checks, for tests to spoil in one place. The creation time is set after
// Build so that it is the fixed one whatever the builder put there.
ImageParam GoodParam() {
  ImageParam p = vqtest::ImageParamBuilder()
                     .Mode(vq::kBackupModeFull)
                     .Crypt(0)
                     .Codec(1)
                     .Task(FixedGuid())
                     .NewChain()
                     .MediaType(0)
                     .TaskName(u"Nightly mail")
                     .Storage(u"D:\\Images\\")
                     .Build();
  p.tmCreate = FixedTime();
  return p;
}

TEST(ImageParamBlock, ByteLayout) {
  ImageParam p = GoodParam();
  p.nBackupMode = 2;
  p.nCryptModel = 3;
  p.nCompressLevel = 9;
  p.nMaxImgFileSize = 0x1122334455667788ull;
  p.nMaxWriteSpeed = 0x99;
  p.bInteractive = 1;
  p.nMediaType = 80;
  p.ImageKind = 3;
  SetText(p.szImageName, u"V");
  // As a 64-bit number with its low half first, this gives 0 at offset 576 and 1 at 580, so
  // swapped halves would be noticed.
  p.nTaskValue = 0x0000000100000000ull;  // the layout words 0 and 1
  SetText(p.szPassword, u"pw");
  SetText(p.szDescription, u"D");
  p.nOperation = 3;
  std::vector<uint8_t> b(ImageParam::kSize);
  p.Store(b.data());
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b[2], 9);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(vq::LoadU32(b.data() + 4), 0x12345678u);
  // No line of this test sets the field at offset 20, so the all-ones value comes from GoodParam.
  EXPECT_EQ(vq::LoadU32(b.data() + 20), 0xFFFFFFFFu);
  EXPECT_EQ(vq::LoadU16(b.data() + 24), 2024);
  EXPECT_EQ(vq::LoadU64(b.data() + 32), 0x1122334455667788ull);
  EXPECT_EQ(vq::LoadU32(b.data() + 40), 0x99u);
  EXPECT_EQ(vq::LoadU32(b.data() + 44), 1u);
  EXPECT_EQ(vq::LoadU32(b.data() + 48), 80u);
  EXPECT_EQ(vq::LoadU32(b.data() + 52), 3u);
  EXPECT_EQ(vq::LoadU16(b.data() + 56), u'V');
  EXPECT_EQ(vq::LoadU32(b.data() + 576), 0u);
  EXPECT_EQ(vq::LoadU32(b.data() + 580), 1u);
  // The text fields start at 584, 712, 872 and 2920, and the operation follows at 3440. The gaps
  // of 128, 160, 2048 and 520 bytes leave room for 64, 80, 1024 and 260 UTF-16 units.
  EXPECT_EQ(vq::LoadU16(b.data() + 584), u'p');
  EXPECT_EQ(vq::LoadU16(b.data() + 712), u'N');
  EXPECT_EQ(vq::LoadU16(b.data() + 872), u'D');
  EXPECT_EQ(vq::LoadU16(b.data() + 2920), u'D');
  EXPECT_EQ(vq::LoadU16(b.data() + 2922), u':');
  EXPECT_EQ(vq::LoadU32(b.data() + 3440), 3u);
  std::vector<uint8_t> again(ImageParam::kSize);
  // The round trip also covers what is not looked up above, such as the rest of the text fields
  // and the later parts of the task id.
  ImageParam::Load(b.data()).Store(again.data());
  EXPECT_EQ(b, again);

  ImageParam unset = ImageParam::Unset();
  unset.Store(again.data());
  for (size_t i = 0; i < again.size(); ++i)
    if (i != 3) {
      ASSERT_EQ(again[i], 0xFF) << i;  // offset 3 is the padding byte
    }
}

TEST(ImageParamBlock, ChecksOfSetParam) {
  struct Case {
    const char* what;
    void (*change)(ImageParam*);
    uint32_t kind;
  } cases[] = {
      {"good", [](ImageParam*) {}, 0},
      {"mode 3", [](ImageParam* p) { p->nBackupMode = 3; }, 9},
      {"codec 10", [](ImageParam* p) { p->nCompressLevel = 10; }, 9},
      {"crypt 4", [](ImageParam* p) { p->nCryptModel = 4; }, 9},
      {"crypt 1 no password", [](ImageParam* p) { p->nCryptModel = 1; }, 9},
      {"crypt 0 with password", [](ImageParam* p) { SetText(p->szPassword, u"pw"); }, 0},
      {"crypt 3 with password",
       [](ImageParam* p) {
         p->nCryptModel = 3;
         SetText(p->szPassword, u"pw");
       },
       0},
      {"media 8", [](ImageParam* p) { p->nMediaType = 8; }, 9},
      {"media 80", [](ImageParam* p) { p->nMediaType = 80; }, 0},
      {"media 32", [](ImageParam* p) { p->nMediaType = 32; }, 0},
      {"kind 4", [](ImageParam* p) { p->ImageKind = 4; }, 9},
      {"kind -1", [](ImageParam* p) { p->ImageKind = 0xFFFFFFFF; }, 9},
      {"kind min", [](ImageParam* p) { p->ImageKind = 0x80000000; }, 9},
      {"kind 3", [](ImageParam* p) { p->ImageKind = 3; }, 0},
      {"operation 4", [](ImageParam* p) { p->nOperation = 4; }, 9},
      {"operation 3", [](ImageParam* p) { p->nOperation = 3; }, 0},
      {"read, no path",
       [](ImageParam* p) {
         p->nOperation = 2;
         p->Storage.szPath[0] = 0;
       },
       9},
      {"read, path, bad rest",
       [](ImageParam* p) {
         p->nOperation = 1;
         p->nBackupMode = 7;
         p->nMediaType = 5;
       },
       0},
  };
  for (const auto& c : cases) {
    ImageParam in = GoodParam();
    c.change(&in);
    ImageParam kept = ImageParam::Unset();
    std::vector<uint8_t> task(TaskBlock::kSize, 0);
    vq::ErrorCode rc = vq::ApplyImageParam(&in, &kept, task.data());
    EXPECT_EQ(vq::ErrorKind(rc), c.kind) << c.what;
    if (rc != 0) {
      EXPECT_EQ(vq::ErrorModule(rc), 0x60u) << c.what;
    }
    // The block is copied whatever the checks say.
    EXPECT_EQ(kept.nBackupMode, in.nBackupMode) << c.what;
    EXPECT_EQ(kept.ImageKind, in.ImageKind) << c.what;
    // A task block is built only for a create or continue that passed.
    bool built = std::memcmp(task.data(), "TASK", 4) == 0;
    EXPECT_EQ(built, rc == 0 && in.nOperation != 1 && in.nOperation != 2) << c.what;
  }
  EXPECT_EQ(vq::ErrorKind(vq::ApplyImageParam(nullptr, nullptr, nullptr)), 9u);
}

// The dump shows the limits as the caller gave them, before they are converted to bytes. For the
// password it prints 1 in place of the text, and the loop also searches each line for a part of
// the password.
TEST(ImageParamBlock, ParameterDump) {
  const char* rule = "************************Exchange Image Param******************\n";
  ImageParam in = GoodParam();
  in.nCryptModel = 2;
  SetText(in.szPassword, u"Geheim!");
  in.nMaxImgFileSize = 4096;
  in.nMaxWriteSpeed = 300;
  in.nMediaType = 8;  // refused, but only after the dump
  {
    ImageLogCapture log;
    ImageParam kept;
    std::vector<uint8_t> task(TaskBlock::kSize);
    EXPECT_EQ(vq::ErrorKind(vq::ApplyImageParam(&in, &kept, task.data())), 9u);
    std::vector<std::string> want = {
        rule,
        "Task name         = Nightly mail\n",
        "Task ID           = 12345678-9abc-def0-0102030405060708\n",
        "Storage.szPath    = D:\\Images\\\n",
        "nBackupMode       = 0\n",
        "nMediaType        = 8\n",
        "nCompressLevel    = 1\n",
        "nCryptModel       = 2\n",
        "szPassword        = 1\n",
        "nMaxImgFileSize   = 4096\n",
        "nMaxWriteSpeed    = 300\n",
        rule,
    };
    // Must stop the test on a mismatch, because the loop below indexes the captured lines by the
    // expected count.
    ASSERT_EQ(ImageLogCapture::Lines().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(Narrow(ImageLogCapture::Lines()[i].text), want[i]) << i;
      EXPECT_EQ(ImageLogCapture::Lines()[i].moduleId, 96);
      EXPECT_EQ(ImageLogCapture::Lines()[i].text.find(u"Geheim"), std::u16string::npos);
    }
  }
  {
    // The constructor empties the shared list, so the lines of the first dump do not count here.
    ImageLogCapture log;  // opening for reading and a refused kind write nothing
    ImageParam kept;
    std::vector<uint8_t> task(TaskBlock::kSize);
    // The media type is still the refused 8, yet the call succeeds because a read does not check
    // it.
    in.nOperation = 1;
    EXPECT_EQ(vq::ApplyImageParam(&in, &kept, task.data()), 0u);
    in.nOperation = 0;
    // The empty log shows the order of the checks: the kind is refused before the dump is written,
    // the media type only after it.
    in.ImageKind = 7;
    EXPECT_NE(vq::ApplyImageParam(&in, &kept, task.data()), 0u);
    EXPECT_TRUE(ImageLogCapture::Lines().empty());
  }
}

TEST(ImageParamBlock, LimitsConvertedToBytes) {
  // A speed goes up to the next multiple of 4096 above its byte value, even when it is already on
  // one: 3 KB is 3072 bytes and gives 4096, but 4 KB is 4096 and gives 8192. Zero stays zero. The
  // largest input gives the highest multiple that fits in 32 bits and does not wrap around.
  struct Case {
    uint32_t speedKb;
    uint32_t speedBytes;
  } speeds[] = {{0, 0}, {1, 4096}, {3, 4096}, {4, 8192}, {8, 12288}, {0xFFFFFFFF, 0xFFFFF000}};
  for (const auto& s : speeds) {
    ImageParam in = GoodParam();
    in.nMaxWriteSpeed = s.speedKb;
    in.nMaxImgFileSize = 100;
    in.nTaskValue = 0xABCDEF;
    ImageParam kept;
    std::vector<uint8_t> task(TaskBlock::kSize);
    ASSERT_EQ(vq::ApplyImageParam(&in, &kept, task.data()), 0u);
    EXPECT_EQ(kept.nMaxWriteSpeed, s.speedBytes) << s.speedKb;
    // The file size limit is given in units of 1048576 bytes, so 100 becomes 104857600. Unlike the
    // speed it is not rounded up further.
    EXPECT_EQ(kept.nMaxImgFileSize, 104857600ull);
    kept.nTaskValue = 0;  // the copy handed back takes the task block's value
    ImageParam out;
    // The limits are handed back as kept, in bytes. Passing the result to ApplyImageParam again
    // would convert them a second time.
    vq::CopyKeptImageParam(kept, task.data(), &out);
    EXPECT_EQ(out.nTaskValue, 0xABCDEFull);
    EXPECT_EQ(out.nMaxImgFileSize, 104857600ull);
  }
  ImageParam in = GoodParam();
  ImageParam kept;
  std::vector<uint8_t> task(TaskBlock::kSize);
  ASSERT_EQ(vq::ApplyImageParam(&in, &kept, task.data()), 0u);
  EXPECT_EQ(kept.nMaxImgFileSize, 0u);  // no limit stays no limit
}

}  // namespace
