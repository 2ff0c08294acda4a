// The shared task state: start-up and release with counted users, the task
// boundaries, the image layer's dispatcher and the user log.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ExchangeBackup/AutoFlag.h"
#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/BackupCommonHelper.h"
#include "ExchangeBackup/BackupStepReporter.h"
#include "ExchangeBackup/ContextData.h"
#include "ExchangeBackup/ExchangeAdmin/ESEHelper.h"
#include "ExchangeBackup/ImageCallbackDispatcher.h"
#include "ExchangeBackup/LeBytes.h"
#include "ExchangeBackup/ProgressInfoEx.h"
#include "ExchangeBackup/ReaderBuffer.h"
#include "ExchangeBackup/SLInitor.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/TaskScope.h"
#include "ExchangeBackup/UserLogPtr.h"
#include "ExchangeBackup/UserLogWriter.h"
#include "ExchangeBackup/VQFilterWrapper.h"
#include "Platform/Admin/AdminFaults.h"
#include "Platform/Win32/Clock.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"
#include "tests/support/LogCapture.h"

namespace {

// The shared object lives on between tests, so what one test leaves in it is visible to the next.
CBackupCommonData& Data() { return CSingletonT<CBackupCommonData>::Instance(); }

struct Host {
  std::vector<std::vector<uint8_t>> requests;
  uint32_t replyWord = 0;
};

// Returns 0 for a delivered request and puts the host's answer into the reply at byte 28. The two
// are separate, so a refusal by the host does not look like a failed call.
uint32_t Receive(const void* request, uint32_t size, void* reply, uint32_t, void* context) {
  Host* host = static_cast<Host*>(context);
  host->requests.emplace_back(static_cast<const uint8_t*>(request), static_cast<const uint8_t*>(request) + size);
  vq::StoreU32(reply, 28, host->replyWord);
  return 0;
}

// Builds a filter block whose single path is the wildcard.
std::vector<uint8_t> Everything() {
  CFilterBlockBuilder b;
  b.AddPath(u"*");
  return b.Build();
}

}  // namespace

TEST(TaskState, TwoOperationObjectsShareTheStateUntilTheLastGoes) {
  std::vector<uint8_t> filter = Everything();
  CSLInitor initor;
  ASSERT_EQ(1, initor.Init());  // the first operation object
  // The filter is set between the two Init calls, so a second Init that built the data again would
  // lose it and fail the check below.
  ASSERT_EQ(0u, Data().SetFilter(filter.data(), false));
  ASSERT_EQ(1, initor.Init());  // a second one: nothing is built twice
  // The count belongs to the class and not to an object: the same initor raised it twice, and a
  // separate object lowers it.
  EXPECT_EQ(2, CSLInitor::Users());
  EXPECT_NE(nullptr, Data().GetFilterBlock());
  // The pointer is kept so that the later comparison can tell the same object from one that was
  // released and built again.
  IDravix* dravix = CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject();
  ASSERT_NE(nullptr, dravix);
  EXPECT_NE(nullptr, CSingletonT<CContextData>::Instance().GetServerName());
  EXPECT_TRUE(CSingletonT<CReaderBuffer>::Instance().IsReady());

  CSLUnInitor uninitor;
  uninitor.UnInit();  // the first goes; the second keeps everything
  EXPECT_EQ(1, CSLInitor::Users());
  EXPECT_NE(nullptr, Data().GetFilterBlock());
  EXPECT_NE(nullptr, Data().GetImagePath());
  EXPECT_NE(nullptr, Data().GetStepReporter());
  EXPECT_EQ(dravix, CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject());
  EXPECT_TRUE(CSingletonT<CReaderBuffer>::Instance().IsReady());

  Host host;
  // The callback and the block are set just before the last release, so that there is something
  // for it to clear.
  ASSERT_EQ(0u, Data().SetCallback(&Receive, &host));
  CCommandBlockBuilder block;
  Data().SetCommandBlock(block.Data());
  // The count goes from 1 to 0 here, and only this step may take the shared objects down.
  uninitor.UnInit();  // the last one releases
  EXPECT_EQ(0, CSLInitor::Users());
  // The host's callback and block went with the operation objects.
  EXPECT_EQ(nullptr, Data().GetCallbackInfo().GetFunction());
  EXPECT_EQ(nullptr, Data().GetCallbackInfo().GetContext());
  EXPECT_EQ(nullptr, Data().GetCommandBlock());
  EXPECT_EQ(nullptr, Data().GetFilterBlock());
  EXPECT_EQ(nullptr, Data().GetImagePath());
  EXPECT_EQ(nullptr, Data().GetStepReporter());
  EXPECT_EQ(nullptr, CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject());
  EXPECT_EQ(nullptr, CSingletonT<CContextData>::Instance().GetServerName());
  EXPECT_FALSE(CSingletonT<CReaderBuffer>::Instance().IsReady());

  // A later operation object builds everything again.
  ASSERT_EQ(1, initor.Init());
  EXPECT_NE(nullptr, Data().GetImagePath());
  EXPECT_NE(nullptr, CSingletonT<CBackupCommonHelper>::Instance().GetDravixObject());
  // Each Init needs its UnInit; this one brings the count back to 0 for the tests that follow.
  uninitor.UnInit();
}

TEST(TaskState, SharedDataSetters) {
  ASSERT_EQ(0u, Data().Init());
  EXPECT_EQ(0x245u, vq::ErrorKind(Data().SetCallback(nullptr, &Data())));
  Host host;
  // A null context is refused just like a null function, so a host has to pass both.
  EXPECT_EQ(0x245u, vq::ErrorKind(Data().SetCallback(&Receive, nullptr)));
  ASSERT_EQ(0u, Data().SetCallback(&Receive, &host));

  // A path that is too long is cut to 271 characters without an error, unlike a step text, which
  // is refused at 272.
  Data().SetImagePath(std::u16string(300, u'p').c_str());
  EXPECT_EQ(std::u16string(271, u'p'), Data().GetImagePath());
  // Null is ignored and the earlier path stays.
  Data().SetImagePath(nullptr);
  EXPECT_EQ(std::u16string(271, u'p'), Data().GetImagePath());

  // The command block reaches the step reporter with the callback.
  CCommandBlockBuilder block;
  Data().SetCommandBlock(block.Data());
  EXPECT_EQ(block.Data(), Data().GetCommandBlock());
  ASSERT_EQ(0u, Data().GetStepReporter()->SendStep(u"step", 2));
  ASSERT_EQ(1u, host.requests.size());
  // The bytes at 4 to 7 are compared to show that the request header was taken from the command
  // block and is not the reporter's own zero header.
  EXPECT_EQ(0, std::memcmp(host.requests[0].data() + 4, block.Data() + 4, 4));

  // Equality of the option and callback records.
  COptionsInfoData a, b;
  a.SetCommandBlock(block.Data());
  EXPECT_TRUE(a == b);  // the block pointer does not count
  a.SetEmail(true);
  EXPECT_FALSE(a == b);
  // Assignment copies the options but not the block pointer: b has the e-mail option and still no
  // block, although a points to one.
  b = a;
  EXPECT_TRUE(b.Email());
  EXPECT_EQ(nullptr, b.GetCommandBlock());
  CCallbackInfoData c1, c2;
  // Two callback records are equal once both function and context agree.
  c1.Set(&Receive, &host);
  EXPECT_FALSE(c1 == c2);
  c2.Set(&Receive, &host);
  EXPECT_TRUE(c1 == c2);
  Data().Release();
}

TEST(TaskState, TaskBoundariesClearFlagsAndCancel) {
  Data().SetCancel();
  EXPECT_TRUE(Data().IsCancelled());
  Data().GetOptions().SetEmail(true);
  Data().GetOptions().SetCheckImage(true);
  {
    CTaskScope task;
    CAutoFlag running(1);
    EXPECT_EQ(1u, Data().IsRunning());
    // A cancel that came before the task still stops it.
    EXPECT_TRUE(Data().IsCancelled());
    // The options of an earlier task are gone.
    EXPECT_FALSE(Data().GetOptions().Email());
    EXPECT_FALSE(Data().GetOptions().CheckImage());
    Data().GetOptions().SetEmail(true);
  }
  EXPECT_EQ(0u, Data().IsRunning());
  EXPECT_FALSE(Data().IsCancelled());        // the next task is not cancelled
  EXPECT_TRUE(Data().GetOptions().Email());  // still there for the e-mail text
}

TEST(TaskState, DispatcherAnswersOrRelays) {
  ASSERT_EQ(0u, Data().Init());
  Host host;
  uint8_t payload[1092] = {};
  int context = 0;
  // Both pointers are checked before the message number matters, and either one being null gives
  // the same kind.
  EXPECT_EQ(0x245u, vq::ErrorKind(DispatchImageCallback(nullptr, 1, payload)));
  EXPECT_EQ(0x245u, vq::ErrorKind(DispatchImageCallback(&context, 1, nullptr)));

  // Message 15: answered here.
  vq::StoreU32(payload, 0, 7);
  EXPECT_EQ(0u, DispatchImageCallback(&context, 15, payload));
  // With no task running both words are answered with 0, so the 7 placed in the payload must be
  // overwritten.
  EXPECT_EQ(0u, vq::LoadU32(payload, 0));
  EXPECT_EQ(0u, vq::LoadU32(payload, 4));
  {
    // The flag alone changes the answer to message 15. The first word is then -11 when read as a
    // signed number, the second 65535.
    CAutoFlag running(1);
    EXPECT_EQ(0u, DispatchImageCallback(&context, 15, payload));
    EXPECT_EQ(0xFFFFFFF5u, vq::LoadU32(payload, 0));
    EXPECT_EQ(65535u, vq::LoadU32(payload, 4));
  }

  // Relaying needs the callback and the command block.
  EXPECT_EQ(5u, vq::ErrorKind(DispatchImageCallback(&context, 1, payload)));
  ASSERT_EQ(0u, Data().SetCallback(&Receive, &host));
  // The callback is set by now but the block is not, and one without the other is not enough to
  // relay.
  EXPECT_EQ(5u, vq::ErrorKind(DispatchImageCallback(&context, 6, payload)));
  CCommandBlockBuilder block;
  Data().SetCommandBlock(block.Data());

  // Message 25 with step texts off: answered here, nothing reaches the host.
  Data().GetOptions().SetReportSteps(false);
  // With step texts off the answer depends on the first payload word: 2 and 3 are accepted with 0,
  // while 1 and 0 give kind 41.
  struct Case {
    uint32_t first, kind;
  } cases[] = {{2, 0}, {3, 0}, {1, 41}, {0, 41}};
  for (const Case& c : cases) {
    vq::StoreU32(payload, 0, c.first);
    EXPECT_EQ(c.kind, vq::ErrorKind(DispatchImageCallback(&context, 25, payload))) << c.first;
  }
  EXPECT_TRUE(host.requests.empty());

  // With step texts on it goes to the host; so does every other message,
  // and the host's answer comes back unchanged.
  Data().GetOptions().SetReportSteps(true);
  // Receive still returns 0, so the 41 expected below can only have come from the reply word.
  host.replyWord = 41;
  vq::StoreU32(payload, 0, 1);
  // Marks the last of the 1092 payload bytes. It must arrive at 188 + 1091 = 1279, which shows
  // that the payload is relayed to its end.
  payload[1091] = 0x77;
  EXPECT_EQ(41u, DispatchImageCallback(&context, 25, payload));
  host.replyWord = 0;
  EXPECT_EQ(0u, DispatchImageCallback(&context, 6, payload));
  ASSERT_EQ(2u, host.requests.size());
  EXPECT_EQ(25u, vq::LoadU32(host.requests[0].data(), 184));
  EXPECT_EQ(6u, vq::LoadU32(host.requests[1].data(), 184));
  EXPECT_EQ(0x77, host.requests[1][188 + 1091]);
  // The option and the block pointer sit in the shared object, and the block is a local of this
  // test, so both are taken back before it goes.
  Data().GetOptions().SetReportSteps(false);
  Data().SetCommandBlock(nullptr);
  Data().Release();
}

TEST(TaskState, TickRefreshesTheElapsedTime) {
  CVqManualClock clock;
  CVqClockOverride use(&clock);
  clock.SetTick(100);
  CProgressInfoEx& p = CSingletonT<CProgressInfoEx>::Instance();
  p.Start(2, 3);
  // The task started at tick 100 and the clock now stands at 800, which gives the 700 expected at
  // the end.
  clock.Advance(700);
  int context = 0;
  // A null context is refused here too, with the same kind as in the dispatcher.
  EXPECT_EQ(0x245u, vq::ErrorKind(OnImageTick(nullptr, 0, 0, 0, 0)));
  EXPECT_EQ(0u, OnImageTick(&context, 1, 2, 3, 4));
  p.End(0, 5);  // freezes the time as it was at the tick
  // Without the freeze the copy below would show 1400.
  clock.Advance(700);
  uint8_t r[600];
  p.CopyOut(r);
  EXPECT_EQ(700u, vq::LoadU32(r, 16));
}

TEST(TaskState, UserLogLines) {
  // Declared outside the inner block, so the captured lines can still be read after the writer is
  // gone.
  LogCapture logs;
  {
    CCommandBlockBuilder block;
    block.SetCommandCode(0xB005C);
    block.SetTaskName(u"Nightly");
    UserLogWriter writer;
    ASSERT_TRUE(writer.IsOpened());
    // The task gives each record its command code at offset 12 and the second argument, 62, at
    // offset 16.
    writer.SetTask(block.Data(), 62);
    EXPECT_EQ(0u, writer.WriteBegin(u"Exchange Server backup started.\nTask name: Nightly"));
    EXPECT_EQ(0u, writer.WriteFailure(0x12386625, u"Failed to backup Mailbox:Bob."));
    // This points into the writer's own record and is not a copy, so it shows each later write. It
    // must not be used after the writer is destroyed.
    const uint8_t* r = writer.GetRecord().Bytes();
    EXPECT_EQ(3u, vq::LoadU32(r, 0));
    // The word at offset 4 tells the kind of entry: 2 after the failure, and 1 once WriteEnd has
    // run with result 0.
    EXPECT_EQ(2u, vq::LoadU32(r, 4));
    EXPECT_EQ(0x12386625u, vq::LoadU32(r, 8));
    EXPECT_EQ(0xB005Cu, vq::LoadU32(r, 12));
    EXPECT_EQ(62u, vq::LoadU32(r, 16));
    // A text of 1024 characters is refused and leaves no line, which is why only three lines are
    // counted at the end.
    EXPECT_EQ(9u, vq::ErrorKind(writer.Write(0, std::u16string(1024, u'x').c_str())));
    EXPECT_EQ(0u, writer.WriteEnd(0, u"Exchange Server backup completed successfully."));
    EXPECT_EQ(1u, vq::LoadU32(r, 4));

    CUserLogPtr& pointer = CSingletonT<CUserLogPtr>::Instance();
    EXPECT_EQ(nullptr, pointer.GetWriter());
    pointer.Activate(&writer);
    EXPECT_EQ(&writer, pointer.GetWriter());
    pointer.Deactivate();
    EXPECT_EQ(nullptr, pointer.GetWriter());
    // Activated again and not deactivated, so that the end of the block destroys a writer that is
    // still registered.
    pointer.Activate(&writer);
  }
  // The writer went away while active: it is never handed out again.
  EXPECT_EQ(nullptr, CSingletonT<CUserLogPtr>::Instance().GetWriter());

  const std::vector<std::string> lines = logs.UserLines();
  // One line each for the begin, the failure and the end.
  ASSERT_EQ(3u, lines.size());
  for (const std::string& line : lines) EXPECT_NE(std::string::npos, line.find("Exchange Mirror Check")) << line;
  // The line break in the text is written as a bar between spaces, so an entry stays on one line
  // of the log.
  EXPECT_NE(std::string::npos, lines[0].find("Exchange Server backup started. | Task name: Nightly"));
  EXPECT_NE(std::string::npos, lines[1].find("Failed to backup Mailbox:Bob."));
  EXPECT_NE(std::string::npos, lines[2].find("completed successfully"));
}

TEST(TaskState, ServerNameFromTheBackupClientWrapper) {
  CContextData context;
  {
    // Makes the query for the computer name fail until the end of this block.
    CVqAdminFaultScope noName(AdminFault::kComputerName);
    ESE::CESEHelper probe(false);
    // This is a precondition: if the helper still found a name here, the failing Init below would
    // prove nothing.
    ASSERT_EQ(nullptr, probe.GetServerName());  // the bundled lab is not clustered
    EXPECT_EQ(0, context.Init());
    EXPECT_EQ(nullptr, context.GetServerName());
  }
  // Without a name the next start-up asks again.
  ASSERT_EQ(1, context.Init());
  ESE::CESEHelper helper(false);
  ASSERT_NE(nullptr, helper.GetServerName());
  // The expected name is asked from the helper at run time, so the test does not depend on the
  // machine it runs on.
  EXPECT_EQ(std::u16string(helper.GetServerName()), context.GetServerName());
  EXPECT_EQ(1, context.Init());  // kept
  context.SetContextFlag(1);
  EXPECT_EQ(1u, context.GetContextFlag());
  // The release drops the name, so the getter goes back to null as it was before a successful
  // Init.
  context.Release();
  EXPECT_EQ(nullptr, context.GetServerName());
}
