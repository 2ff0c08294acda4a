// Diagnostic lines as they reach the Tessam stand-in's log.
#include <gtest/gtest.h>

#include "ExchangeBackup/DiagLog.h"
#include "tests/support/LogCapture.h"

TEST(DiagLog, FrameLineShapes) {
  LogCapture log;
  FrameLogInfo(u"Start");
  FrameLogError(u"Not Init");
  FrameLogError(u"Configure Fail", vq::MakeError(3, vq::kModuleFrame, vq::kErrInvalidArgument));
  FrameLogError(u"Handle Backup Fail", vq::MakeError(2100, vq::kModuleFrame, vq::kErrGeneral));  // %d of the code
  FrameLogInfo(u"100%s %d% done");  // a step text is an argument, never a format
  VqDiagLog(kDiagInfo, kDiagImage, u"%s: File = %s,Line = %ld,Error = 0x%lx(0x%lx).\n", u"ImageProc", u"VolMgr.cpp", 42,
            0x0602A009u, 9u);
  VqDiagLog(kDiagError, kDiagMail, nullptr);  // no format: no line

  const std::vector<std::string> expected = {
      "1\t134\t\xE2\x98\x85[Brennik]Exchange Mail Backup:Start.",
      "0\t134\t\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85[Brennik]Exchange Mail Backup:Not Init.",
      "0\t134\t\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85"
      "[Brennik]Exchange Mail Backup:Configure Fail, Error Code = 3695173.",
      "0\t134\t\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85"
      "[Brennik]Exchange Mail Backup:Handle Backup Fail, Error Code = -2092408827.",
      "1\t134\t\xE2\x98\x85[Brennik]Exchange Mail Backup:100%s %d% done.",
      "1\t96\tImageProc: File = VolMgr.cpp,Line = 42,Error = 0x602a009(0x9).",
  };
  EXPECT_EQ(log.DiagLines(), expected);
}

TEST(DiagLog, LineBreaksInsideATextStayOnOneLine) {
  LogCapture log;
  // The line break ending the format closes the line and is dropped, while the breaks inside the
  // argument are written as visible escapes, so one call stays one log line.
  VqDiagLog(kDiagInfo, kDiagErrorText, u"%s\n", u"first\r\nsecond");
  ASSERT_EQ(log.DiagLines().size(), 1u);
  EXPECT_EQ(log.DiagLines()[0], "1\t66\tfirst\\r\\nsecond");
}
