// The task header, the begin text and the folder of an image path.
#include <gtest/gtest.h>

#include <string>

#include "ExchangeBackup/TaskTexts.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"

TEST(TaskTexts, HeaderLines) {
  struct Case {
    uint8_t type, compression;
    const char16_t* password;
    const char16_t* expected;
  } cases[] = {
      {0, 0, u"",
       u"Task name: T\nBackup task type: Exchange Mail Full Backup\nCompress level: None\n"
       u"The image is not encrypted."},
      {1, 3, u"pw",
       u"Task name: T\nBackup task type: Exchange Mail Incremental Backup\nCompress level: Normal\n"
       u"The image is encrypted."},
      {2, 4, u"",
       u"Task name: T\nBackup task type: Exchange Mail Differential Backup\nCompress level: Medium\n"
       u"The image is not encrypted."},
      {7, 7, u"",
       u"Task name: T\nBackup task type: Unknown Exchange Mail Backup Type\nCompress level: High\n"
       u"The image is not encrypted."},
  };
  for (const Case& c : cases) {
    CCommandBlockBuilder b;
    b.SetTaskName(u"T");
    b.SetBackupType(c.type);
    b.SetCompression(c.compression);
    b.SetPassword(c.password);
    char16_t header[1024] = u"unchanged";
    BuildTaskHeader(b.Body(), header, 1024);
    EXPECT_EQ(std::u16string(c.expected), header) << int(c.type);
  }
}

TEST(TaskTexts, HeaderTakesTheAlternativeNameWhenTheNameIsEmpty) {
  CCommandBlockBuilder b;
  b.SetAltTaskName(u"Alt");
  char16_t header[1024];
  BuildTaskHeader(b.Body(), header, 1024);
  // Searching backwards from position 0 can only match at the start, so 0 means the header begins
  // with this line and anything else gives npos.
  EXPECT_EQ(0, std::u16string(header).rfind(u"Task name: Alt\n", 0));
}

TEST(TaskTexts, HeaderThatDoesNotFitStaysAsItWas) {
  CCommandBlockBuilder b;
  b.SetTaskName(u"T");
  char16_t header[1024];
  BuildTaskHeader(b.Body(), header, 1024);
  // The length leaves out the terminator, so length + 1 is the smallest size that must succeed.
  const size_t length = std::u16string(header).size();
  // Exactly the room for the text and its terminator.
  char16_t fits[200];
  BuildTaskHeader(b.Body(), fits, length + 1);
  EXPECT_EQ(std::u16string(header), fits);
  char16_t tight[200] = u"kept";
  // One unit short: the characters would fit but their terminator would not. The buffer must keep
  // its old text rather than receive a cut header.
  BuildTaskHeader(b.Body(), tight, length);
  EXPECT_EQ(std::u16string(u"kept"), tight);

  // An empty header makes a begin text of its first sentence and a break.
  char16_t begin[1024];
  char16_t empty[1] = {0};
  BuildBeginText(b.Body(), begin, 1024, empty);
  EXPECT_EQ(std::u16string(u"Exchange Server backup started.\n"), begin);
  BuildBeginText(b.Body(), begin, 1024, u"H");
  EXPECT_EQ(std::u16string(u"Exchange Server backup started.\nH"), begin);
}

// The cut falls at the last separator of either kind, so "a/b\\c" gives "a/b". A path ending in a
// separator comes back whole, and a file directly under the root keeps its "/".
TEST(TaskTexts, FolderOfPath) {
  struct Case {
    const char16_t* path;
    // Capacity passed to the call, in char16_t units with the terminator included. "/srv/images/"
    // has 12 characters, so 12 is refused.
    size_t size;
    int result;
    // Null where the call returns 0; the buffer's content is then not checked.
    const char16_t* folder;
  } cases[] = {
      {u"D:\\Images\\Task.vqi", 260, 1, u"D:\\Images"},
      {u"/srv/images/task.vqi", 260, 1, u"/srv/images"},
      {u"/srv/images/", 260, 1, u"/srv/images/"},
      {u"D:\\Images\\", 260, 1, u"D:\\Images\\"},
      {u"a/b\\c", 260, 1, u"a/b"},
      {u"/task.vqi", 260, 1, u"/"},
      {u"task.vqi", 260, 0, nullptr},
      {u"", 260, 0, nullptr},
      {u"/srv/images/task.vqi", 11, 0, nullptr},  // "/srv/images" needs 12
      {u"/srv/images/task.vqi", 12, 1, u"/srv/images"},
      {u"/srv/images/", 12, 0, nullptr},
  };
  for (const Case& c : cases) {
    char16_t buffer[260] = u"x";
    EXPECT_EQ(c.result, FolderOfPath(c.path, buffer, c.size)) << c.size;
    if (c.folder != nullptr) {
      EXPECT_EQ(std::u16string(c.folder), buffer);
    }
  }
  // The path has a folder and the size is ample, so the null buffer alone accounts for the 0.
  EXPECT_EQ(0, FolderOfPath(u"/a/b", nullptr, 10));
}
