// The command block: which blocks are refused before any field is read, and
// where the body's fields lie.
#include <gtest/gtest.h>

#include <vector>

#include "ExchangeBackup/CommandBlock.h"
#include "ExchangeBackup/LeBytes.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"

namespace {

// Header plus body, 12085 bytes, the same total that FieldsAtTheirOffsets expects at block offset
// 12.
const size_t kFullSize = 184 + 11901;

uint32_t KindOf(const CCommandBlockBuilder& b, size_t size) { return vq::ErrorKind(CheckCommandBlock(b.Data(), size)); }

}  // namespace

TEST(CommandBlock, CheckRefusesShortOrInconsistentBlocks) {
  CCommandBlockBuilder good;
  good.SetImagePath(u"/backup/img");
  EXPECT_EQ(kFullSize, good.Size());
  EXPECT_EQ(0u, KindOf(good, good.Size()));

  // Larger bodies are the host's business.
  CCommandBlockBuilder larger(20000);
  EXPECT_EQ(0u, KindOf(larger, larger.Size()));

  // A size below the header and the body fields in use.
  CCommandBlockBuilder shortBlock;
  // Lowers the length field together with the passed size: both say 12084, so the disagreement
  // rule cannot be what refuses the block.
  shortBlock.SetTotalLength(static_cast<uint32_t>(kFullSize - 1));
  EXPECT_EQ(0x245u, KindOf(shortBlock, kFullSize - 1));

  // Total-length field and passed size disagree, either way.
  CCommandBlockBuilder lying;
  // The field says 12185 while 12085 bytes are passed.
  lying.SetTotalLength(static_cast<uint32_t>(kFullSize + 100));
  EXPECT_EQ(0x245u, KindOf(lying, kFullSize));
  CCommandBlockBuilder lying2;
  EXPECT_EQ(0x245u, KindOf(lying2, kFullSize - 10));

  // Header length beyond the total.
  CCommandBlockBuilder header;
  // One byte past the total, 12086 against 12085, is already too much.
  header.SetHeaderLength(static_cast<uint32_t>(kFullSize + 1));
  EXPECT_EQ(0x245u, KindOf(header, kFullSize));

  // The size is a valid one here, so the null pointer itself has to be noticed before a field is
  // read.
  EXPECT_EQ(0x245u, vq::ErrorKind(CheckCommandBlock(nullptr, kFullSize)));
}

// 259 characters and their terminator make 260 units, the longest path accepted. 271 characters
// still fit the block's own field of 272 units, yet they are refused because of the smaller limit.
TEST(CommandBlock, ImagePathMustFitTheFieldsItIsCopiedInto) {
  struct Case {
    size_t length;
    uint32_t kind;
  } cases[] = {{0, 0}, {259, 0}, {260, 0x245}, {271, 0x245}};
  for (const Case& c : cases) {
    CCommandBlockBuilder b;
    // Stops the test if the builder does not take the path, since the check would then judge a
    // block without it.
    ASSERT_TRUE(b.SetImagePath(std::u16string(c.length, u'p')));
    EXPECT_EQ(c.kind, KindOf(b, b.Size())) << c.length;
  }
  // A path field filled to its end without a terminator is refused too.
  CCommandBlockBuilder b;
  // Fills body bytes 5720 to 6263, the whole field, writing past the setter so that no terminator
  // is left.
  for (size_t i = 0; i < 272; ++i) vq::StoreU16(b.Body(), 5720 + 2 * i, u'x');
  EXPECT_EQ(0x245u, KindOf(b, b.Size()));
}

TEST(CommandBlock, BodyExistsOnlyWhenHeaderIsShorterThanTotal) {
  CCommandBlockBuilder b;
  EXPECT_EQ(b.Data() + 184, GetCommandBody(b.Data()));
  // The body starts where the header length says. With that length equal to the total nothing
  // remains, so the answer is null and not a pointer to the block's end.
  b.SetHeaderLength(static_cast<uint32_t>(b.Size()));
  EXPECT_EQ(nullptr, GetCommandBody(b.Data()));
  EXPECT_EQ(nullptr, GetCommandBody(static_cast<void*>(nullptr)));
}

TEST(CommandBlock, FieldsAtTheirOffsets) {
  CCommandBlockBuilder b;
  uint8_t id[16];
  // Bytes 1 to 16 make the byte order visible in the words read back below.
  for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(i + 1);
  b.SetCommandCode(0xB005C);
  b.SetTaskId(id);
  b.SetTaskName(u"Nightly");
  b.SetAltTaskName(u"Alt");
  b.SetTaskOrigin(16);
  b.SetEmail(u"ops@example.org");
  b.SetImagePath(u"/srv/images/mail");
  b.SetCopyDestination(u"Cloud\\bucket");
  b.SetMediaType(32);
  b.SetBackupType(2);
  b.SetCompression(7);
  b.SetEncryption(3);
  b.SetUnattended(true);
  b.SetCheckImage(true);
  b.SetConnection1(u"conn1");
  b.SetConnection2(u"conn2");
  b.SetMaxFileSizeMb(4096);
  b.SetMaxSpeedKb(512);
  b.SetPassword(u"pw");

  // The raw bytes where the host puts them (block offsets = 184 + body offset).
  const uint8_t* raw = b.Data();
  // The raw offsets are checked apart from CCommandBody: if builder and reader shared a wrong
  // offset, the round trip further down would still agree.
  EXPECT_EQ(0xB005Cu, vq::LoadU32(raw, 4));
  EXPECT_EQ(184u, vq::LoadU32(raw, 8));
  EXPECT_EQ(12085u, vq::LoadU32(raw, 12));
  EXPECT_EQ(1, raw[184]);
  // 200 is 184 + 16. The alternative name at 360 follows 160 bytes later, which leaves 80 units
  // for the task name.
  EXPECT_EQ(u'N', vq::LoadU16(raw, 200));
  EXPECT_EQ(u'A', vq::LoadU16(raw, 360));
  EXPECT_EQ(16u, vq::LoadU32(raw, 540));
  EXPECT_EQ(u'o', vq::LoadU16(raw, 4268));
  EXPECT_EQ(u'/', vq::LoadU16(raw, 5904));
  EXPECT_EQ(u'C', vq::LoadU16(raw, 8160));
  EXPECT_EQ(32, raw[9300]);
  EXPECT_EQ(2, raw[9301]);
  EXPECT_EQ(7, raw[9302]);
  EXPECT_EQ(3, raw[9303]);
  EXPECT_EQ(1, raw[9304]);
  EXPECT_EQ(1, raw[9305]);
  // Both connection texts begin with the same letter, so only the full comparison through the body
  // tells them apart.
  EXPECT_EQ(u'c', vq::LoadU16(raw, 9308));
  EXPECT_EQ(u'c', vq::LoadU16(raw, 9372));
  // The fields are packed: these numbers lie at odd offsets, so they are loaded through the
  // helpers and not through a cast pointer.
  EXPECT_EQ(4096u, vq::LoadU32(raw, 9901));
  EXPECT_EQ(512u, vq::LoadU32(raw, 9905));
  EXPECT_EQ(u'p', vq::LoadU16(raw, 9909));

  CCommandHeader header(b.Data());
  EXPECT_TRUE(header.IsMirrorCheck());
  CCommandBody body(GetCommandBody(b.Data()));
  uint32_t words[4];
  body.TaskId(words);
  // Bytes 1, 2, 3, 4 read as a little-endian word give 0x04030201; bytes 13 to 16 give the last
  // word.
  EXPECT_EQ(0x04030201u, words[0]);
  EXPECT_EQ(0x100F0E0Du, words[3]);
  EXPECT_EQ(u"Nightly", body.TaskName());
  EXPECT_EQ(u"Alt", body.LogTaskName());
  EXPECT_EQ(16u, body.TaskOrigin());
  EXPECT_EQ(u"ops@example.org", body.EmailSetting());
  EXPECT_EQ(u"/srv/images/mail", body.ImagePath());
  EXPECT_EQ(u"Cloud\\bucket", body.CopyDestination());
  EXPECT_EQ(32, body.MediaType());
  EXPECT_EQ(2, body.BackupType());
  EXPECT_EQ(7, body.Compression());
  EXPECT_EQ(3, body.Encryption());
  EXPECT_EQ(1, body.Unattended());
  EXPECT_EQ(1, body.CheckImage());
  EXPECT_EQ(u"conn1", body.Connection1());
  EXPECT_EQ(u"conn2", body.Connection2());
  EXPECT_EQ(4096u, body.MaxFileSizeMb());
  EXPECT_EQ(512u, body.MaxSpeedKb());
  EXPECT_EQ(u"pw", body.Password());

  // The body object works on the block itself, so the change shows at once through the raw
  // pointer.
  body.SetBackupType(0);
  EXPECT_EQ(0, raw[9301]);
  EXPECT_TRUE(body.SetImagePath(u"/new"));
  EXPECT_EQ(u"/new", body.ImagePath());
  // "/new" takes bytes 0 to 7 of the field, so its terminator is at 8. Byte 30 held the sixteenth
  // and last character of "/srv/images/mail"; it reads zero only if the rest of the field is
  // cleared as well.
  EXPECT_EQ(0u, vq::LoadU16(raw, 5904 + 8));
  EXPECT_EQ(0u, vq::LoadU16(raw, 5904 + 30));  // the old text's tail is gone
  // 272 characters leave no unit for the terminator. The setter refuses them whole and keeps the
  // earlier path instead of cutting the new one.
  EXPECT_FALSE(body.SetImagePath(std::u16string(272, u'x').c_str()));
  EXPECT_EQ(u"/new", body.ImagePath());
}

TEST(CommandBlock, TextsStopAtTheirFieldsEnd) {
  CCommandBlockBuilder b;
  // A task name without terminator runs into the alternative name.
  for (size_t i = 0; i < 80; ++i) vq::StoreU16(b.Body(), 16 + 2 * i, u'n');
  // The name filled above covers body bytes 16 to 175 and this one starts at 176, so a reader
  // without a limit would return both texts joined.
  b.SetAltTaskName(u"alt");
  CCommandBody body(b.Body());
  EXPECT_EQ(std::u16string(80, u'n'), body.TaskName());
  EXPECT_EQ(u"alt", body.LogTaskName());
  // The password field is read up to its 64 characters, never beyond.
  for (size_t i = 0; i < 64; ++i) vq::StoreU16(b.Body(), 9725 + 2 * i, u'q');
  // 9725 + 2 * 64 = 9853 is the first unit behind the password field; reading one unit too many
  // would add this letter.
  vq::StoreU16(b.Body(), 9853, u'z');
  EXPECT_EQ(std::u16string(64, u'q'), body.Password());
}

TEST(CommandBlock, HostErasesBothPasswords) {
  CCommandBlockBuilder b;
  b.SetPassword(u"image-secret");
  b.SetConnection2(u"admin-secret");
  b.SetConnection1(u"admin");
  b.ErasePassword();
  CCommandBody body(b.Body());
  EXPECT_EQ(u"", body.Password());
  EXPECT_EQ(u"", body.Connection2());
  EXPECT_EQ(u"admin", body.Connection1());
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(0, b.Body()[9725 + i]);
}
