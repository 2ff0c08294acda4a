// The backup mode adjustment: where the image goes and which type it really
// gets, as written back into the host's command body.
#include <gtest/gtest.h>

#include "ExchangeBackup/BackupModeHandler.h"
#include "ExchangeBackup/CommandBlock.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "tests/flow/FakeDravix.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

const char16_t kImagePath[] = u"/img/Task/";
const char16_t kResolved[] = u"/img/Task/T_0002.vqi";

// Flattens the recorded calls into one string in call order, for example {"A", "B"} to "A; B". An
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& calls) {
  std::string all;
  for (const std::string& c : calls) all += (all.empty() ? "" : "; ") + c;
  return all;
}

// The first four fields are the input of a case, the last four what must be found after Adjust.
struct Row {
  uint8_t media;
  uint8_t type;
  bool base;
  bool unattended;
  uint32_t resultKind;  // 0 for success
  uint8_t typeAfter;
  char pathAfter;  // 'R' resolved, 'E' empty, 'I' as the host gave it
  const char* calls;
};

// I: the host's image path, R: the resolved path of the base.
#define I "/img/Task/"
// Macros rather than constants, because adjacent string literals merge at compile time: "Resolve "
// I "; SetupTask " R " 0 1" becomes "Resolve /img/Task/; SetupTask /img/Task/T_0002.vqi 0 1". Both
// are undefined after the table so that such short names do not leak into later code.
#define R "/img/Task/T_0002.vqi"
// Three media types, three backup types, base or no base, attended or not: 36 rows cover every
// combination. The first number after the SetupTask path is the backup type the module is given,
// so a row with type 1 and "0 1" in its calls shows that the fall back to full happened before the
// set-up.
const Row kRows[] = {
    // media type 0: a missing base makes an incremental or differential full.
    {0, 0, true, false, 0, 0, 'R', "Resolve " I "; SetupTask " R " 0 1"},
    {0, 0, true, true, 0, 0, 'R', "Resolve " I "; SetupTask " R " 0 1"},
    {0, 0, false, false, 0, 0, 'E', "Resolve " I "; SetupTask " I " 0 1"},
    {0, 0, false, true, 0, 0, 'E', "Resolve " I "; SetupTask " I " 0 1"},
    {0, 1, true, false, 0, 1, 'R', "List " I " count; Resolve " I "; SetupTask " R " 1 1; Inc " R " null 0"},
    {0, 1, true, true, 0, 1, 'R', "List " I " count; Resolve " I "; SetupTask " R " 1 1; Inc " R " null 0"},
    {0, 1, false, false, 0, 0, 'E', "List " I " count; SetupTask " I " 0 1"},
    {0, 1, false, true, 0, 0, 'E', "List " I " count; SetupTask " I " 0 1"},
    {0, 2, true, false, 0, 2, 'R', "List " I " count; Resolve " I "; SetupTask " R " 2 1; Diff " R " null 0"},
    {0, 2, true, true, 0, 2, 'R', "List " I " count; Resolve " I "; SetupTask " R " 2 1; Diff " R " null 0"},
    {0, 2, false, false, 0, 0, 'E', "List " I " count; SetupTask " I " 0 1"},
    {0, 2, false, true, 0, 0, 'E', "List " I " count; SetupTask " I " 0 1"},
    // media type 32: never falls back to full, no base is set.
    {32, 0, true, false, 0, 0, 'R', "Resolve " I "; SetupTask " R " 0 1"},
    {32, 0, true, true, 0, 0, 'R', "Resolve " I "; SetupTask " R " 0 1"},
    {32, 0, false, false, 0, 0, 'E', "Resolve " I "; SetupTask " I " 0 1"},
    {32, 0, false, true, 0, 0, 'E', "Resolve " I "; SetupTask " I " 0 1"},
    {32, 1, true, false, 0, 1, 'R', "Resolve " I "; SetupTask " R " 1 1"},
    {32, 1, true, true, 0, 1, 'R', "Resolve " I "; SetupTask " R " 1 1"},
    {32, 1, false, false, 0, 1, 'E', "Resolve " I "; SetupTask " I " 1 1"},
    {32, 1, false, true, 0, 1, 'E', "Resolve " I "; SetupTask " I " 1 1"},
    {32, 2, true, false, 0, 2, 'R', "Resolve " I "; SetupTask " R " 2 1"},
    {32, 2, true, true, 0, 2, 'R', "Resolve " I "; SetupTask " R " 2 1"},
    {32, 2, false, false, 0, 2, 'E', "Resolve " I "; SetupTask " I " 2 1"},
    {32, 2, false, true, 0, 2, 'E', "Resolve " I "; SetupTask " I " 2 1"},
    // media type 64: an unresolved base fails an attended task and makes an
    // unattended one full; the set-up always gets the host's path.
    {64, 0, true, false, 0, 0, 'R', "ResolveMedia " I "; SetupTask " I " 0 1"},
    {64, 0, true, true, 0, 0, 'R', "ResolveMedia " I "; SetupTask " I " 0 1"},
    {64, 0, false, false, 0, 0, 'E', "ResolveMedia " I "; SetupTask " I " 0 1"},
    {64, 0, false, true, 0, 0, 'E', "ResolveMedia " I "; SetupTask " I " 0 1"},
    {64, 1, true, false, 0, 1, 'R', "ResolveMedia " I "; SetupTask " I " 1 1"},
    {64, 1, true, true, 0, 1, 'R', "ResolveMedia " I "; SetupTask " I " 1 1"},
    {64, 1, false, false, 0xE, 1, 'I', "ResolveMedia " I},
    {64, 1, false, true, 0, 0, 'E', "ResolveMedia " I "; SetupTask " I " 0 1"},
    {64, 2, true, false, 0, 2, 'R', "ResolveMedia " I "; SetupTask " I " 2 1"},
    {64, 2, true, true, 0, 2, 'R', "ResolveMedia " I "; SetupTask " I " 2 1"},
    {64, 2, false, false, 0xE, 2, 'I', "ResolveMedia " I},
    {64, 2, false, true, 0, 0, 'E', "ResolveMedia " I "; SetupTask " I " 0 1"},
};
#undef I
#undef R

// Adjust writes into the body, so every case needs a block of its own.
CCommandBlockBuilder Block(uint8_t media, uint8_t type, bool unattended) {
  CCommandBlockBuilder block;
  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  block.SetTaskId(id);
  block.SetImagePath(kImagePath);
  block.SetMediaType(media);
  block.SetBackupType(type);
  block.SetUnattended(unattended);
  block.SetCheckImage(true);
  return block;
}

// Sets the answers for all the ways a base is looked up, so that one call fits every media type:
// the file count, the resolved path and the media result. A missing base is an empty path without
// an error for Resolve, but an error code for ResolveMedia; its kind is the 0xE of the two failing
// rows.
void SetBase(FakeDravix* dravix, bool present) {
  dravix->fileCount = present ? 2 : 0;
  dravix->resolved = present ? kResolved : u"";
  dravix->mediaResult = present ? 0 : vq::MakeError(90, 0x3A, vq::kErrRecordMissing);
}

TEST(ModeAdjust, TableOfMediaTypesBackupTypesBasesAndAttendance) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "media " << int(row.media) << " type " << int(row.type) << " base " << row.base
                                    << " unattended " << row.unattended);
    CCommandBlockBuilder block = Block(row.media, row.type, row.unattended);
    FakeDravix dravix;
    SetBase(&dravix, row.base);
    CCommandBody body(block.Body());
    const vq::ErrorCode r = CBackupModeHandler().Adjust(body, &dravix);
    EXPECT_EQ(vq::ErrorKind(r), row.resultKind);
    if (row.resultKind != 0) {
      EXPECT_EQ(r, dravix.mediaResult);  // the module's code, unchanged
    }
    EXPECT_EQ(body.BackupType(), row.typeAfter);
    const std::u16string expectedPath = row.pathAfter == 'R' ? kResolved : row.pathAfter == 'I' ? kImagePath : u"";
    EXPECT_EQ(Utf8(body.ImagePath()), Utf8(expectedPath));
    EXPECT_EQ(Join(dravix.calls), row.calls);
  }
}

TEST(ModeAdjust, PasswordOfTheBaseIsPassedWithItsLengthInBytes) {
  CCommandBlockBuilder block = Block(0, 2, false);
  block.SetPassword(u"s3cret");
  FakeDravix dravix;
  SetBase(&dravix, true);
  CCommandBody body(block.Body());
  // Has to be fatal: if Adjust failed before its first call, calls would be empty and back() below
  // undefined.
  ASSERT_EQ(CBackupModeHandler().Adjust(body, &dravix), 0u);
  // "s3cret" is six UTF-16 units of two bytes each, hence 12 with no terminator counted. Without a
  // password the table expects "null 0" in the same place.
  EXPECT_EQ(dravix.calls.back(), "Diff /img/Task/T_0002.vqi s3cret 12");
}

TEST(ModeAdjust, FailuresOfTheModuleLeaveTheBodyAsItWas) {
  struct Case {
    const char* name;
    uint8_t type;
    void (*arrange)(FakeDravix*);
  };
  const Case cases[] = {
      {"set-up refused", 0, [](FakeDravix* d) { d->setupResult = vq::MakeError(7, 0x3A, vq::kErrBadArgument); }},
      {"base refused", 1, [](FakeDravix* d) { d->baseResult = vq::MakeError(8, 0x3A, vq::kErrRecordMissing); }},
      {"base path not resolved", 2,
       [](FakeDravix* d) { d->resolveResult = vq::MakeError(9, 0x3A, vq::kErrBadArgument); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCommandBlockBuilder block = Block(0, c.type, true);
    FakeDravix dravix;
    SetBase(&dravix, true);
    c.arrange(&dravix);
    CCommandBody body(block.Body());
    const vq::ErrorCode r = CBackupModeHandler().Adjust(body, &dravix);
    EXPECT_NE(r, 0u);
    EXPECT_TRUE(r == dravix.setupResult || r == dravix.baseResult || r == dravix.resolveResult);
    EXPECT_EQ(body.BackupType(), c.type);
    EXPECT_EQ(Utf8(body.ImagePath()), Utf8(kImagePath));
  }
}

// Files of the task among which no backup finished (a cancelled or killed
// first full) are no base: the task becomes a full backup.
TEST(ModeAdjust, FilesWithoutAFinishedBackupAreNoBase) {
  for (uint8_t type : {1, 2}) {
    CCommandBlockBuilder block = Block(0, type, false);
    FakeDravix dravix;
    SetBase(&dravix, true);
    dravix.resolveResult = vq::MakeError(9, 0x3A, vq::kErrRecordMissing);
    CCommandBody body(block.Body());
    EXPECT_EQ(CBackupModeHandler().Adjust(body, &dravix), 0u) << int(type);
    EXPECT_EQ(body.BackupType(), 0) << int(type);
    // Set up as a full backup, and no base set.
    EXPECT_EQ(dravix.calls.back(), "SetupTask " + Utf8(kImagePath) + " 0 1");
  }
}

TEST(ModeAdjust, MissingModuleOrBodyIsKindFive) {
  CCommandBlockBuilder block = Block(0, 0, false);
  CCommandBody body(block.Body());
  EXPECT_EQ(vq::ErrorKind(CBackupModeHandler().Adjust(body, nullptr)), vq::kErrGeneral);
  CCommandBody none(nullptr);
  FakeDravix dravix;
  EXPECT_EQ(vq::ErrorKind(CBackupModeHandler().Adjust(none, &dravix)), vq::kErrGeneral);
  // The null body is noticed before the module is asked anything.
  EXPECT_TRUE(dravix.calls.empty());
}

}  // namespace
