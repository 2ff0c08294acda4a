// The context check of a task: the information store service as the lab's
// service table describes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ExchangeBackup/ContextHandler.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/ServiceControl.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

using vq::svc::ServiceEntry;

const char16_t kStore[] = u"MSExchangeIS";

// With the defaults, a start succeeds and the service runs at once. A positive pollsToRun is the
// number of status polls after the start before it reads as running, and -1 keeps it pending for
// good. A nonzero startError makes the start call itself fail.
ServiceEntry Store(DWORD state, DWORD start, int pollsToRun = 0, DWORD startError = 0) {
  ServiceEntry e;
  e.name = kStore;
  e.state = state;
  e.startType = start;
  e.pollsToRun = pollsToRun;
  e.startError = startError;
  return e;
}

// The service table belongs to the whole process, not to a handler object, so whatever one test
// installs would be seen by the next one.
class ServiceControlTest : public ::testing::Test {
 protected:
  // The tests that refuse the manager or the database lock do not undo it themselves; they count
  // on this reset.
  void TearDown() override { vq::svc::ResetServiceTable(); }

  // Runs the context check on a table holding `entries`; returns its result
  // and the seconds it waited.
  BOOL Check(const std::vector<ServiceEntry>& entries, ULONGLONG* waitedMs) {
    // The table has to be in place before the handler opens the manager. It replaces the previous
    // one, call counts included, which is why every row of ServiceCases can expect its own number
    // of starts.
    vq::svc::SetServiceTable(entries);
    CVqManualClock clock;
    // The manual clock starts at 0 and moves only by the waits of the code under test, so its
    // final tick count is the time waited and a 65-second case takes no real time. It is declared
    // before the override and therefore outlives it.
    CVqClockOverride use(&clock);
    CContextHandler handler;
    const BOOL result = handler.Check();
    *waitedMs = clock.TickCount64();
    return result;
  }

  LogCapture logs_;
};

TEST_F(ServiceControlTest, ServiceCases) {
  struct Case {
    const char* name;
    ServiceEntry before;
    BOOL opened;
    DWORD stateAfter;
    DWORD startTypeAfter;
    int starts;
    ULONGLONG waitedMs;
  };
  const Case cases[] = {
      // Running already: one status query, no waiting, nothing changed.
      {"running", Store(SERVICE_RUNNING, SERVICE_AUTO_START), TRUE, SERVICE_RUNNING, SERVICE_AUTO_START, 0, 0},
      // Stopped: five seconds of polls, a start, then two more polls.
      {"stopped", Store(SERVICE_STOPPED, SERVICE_DEMAND_START, 2), TRUE, SERVICE_RUNNING, SERVICE_DEMAND_START, 1,
       7000},
      // Disabled and stopped: switched to demand start, then started.
      {"disabled", Store(SERVICE_STOPPED, SERVICE_DISABLED, 0), TRUE, SERVICE_RUNNING, SERVICE_DEMAND_START, 1, 5000},
      // Never reaches running: 5 seconds before the start, 60 after it.
      {"never", Store(SERVICE_STOPPED, SERVICE_DEMAND_START, -1), TRUE, SERVICE_START_PENDING, SERVICE_DEMAND_START, 1,
       65000},
      // The start itself is refused: the check gives up after the start.
      {"refused", Store(SERVICE_STOPPED, SERVICE_DEMAND_START, 0, ERROR_ACCESS_DENIED), TRUE, SERVICE_STOPPED,
       SERVICE_DEMAND_START, 1, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ULONGLONG waited = 0;
    EXPECT_EQ(Check({c.before}, &waited), c.opened);
    ServiceEntry after;
    ASSERT_TRUE(vq::svc::GetServiceEntry(kStore, &after));
    EXPECT_EQ(after.state, c.stateAfter);
    EXPECT_EQ(after.startType, c.startTypeAfter);
    EXPECT_EQ(vq::svc::GetServiceCalls(kStore).starts, c.starts);
    EXPECT_EQ(waited, c.waitedMs);
  }
}

TEST_F(ServiceControlTest, DisabledServiceSwitchIsLogged) {
  ULONGLONG waited = 0;
  Check({Store(SERVICE_STOPPED, SERVICE_DISABLED)}, &waited);
  const std::vector<std::string> texts = logs_.FrameTexts();
  // Searches all captured lines, since the check may log others around this one.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      InfoLine("Service MSExchangeIS was disabled, start type set to demand start")),
            texts.end());
}

TEST_F(ServiceControlTest, MissingServiceOrManagerFailsTheCheck) {
  ULONGLONG waited = 0;
  // The other service is running, so only its name can make the check fail.
  ServiceEntry other = Store(SERVICE_RUNNING, SERVICE_AUTO_START);
  other.name = u"MSExchangeSA";
  EXPECT_FALSE(Check({other}, &waited));
  // A service that cannot be opened is given up at once, without a single poll.
  EXPECT_EQ(waited, 0u);

  // Has to survive the SetServiceTable call inside Check; the store itself is running here, so the
  // refusal is the only cause of failure.
  vq::svc::SetManagerRefused(true);
  EXPECT_FALSE(Check({Store(SERVICE_RUNNING, SERVICE_AUTO_START)}, &waited));
}

TEST_F(ServiceControlTest, LockedDatabaseLeavesTheStartTypeButStillStarts) {
  vq::svc::SetServiceTable({Store(SERVICE_STOPPED, SERVICE_DEMAND_START)});
  vq::svc::SetDatabaseLockRefused(true);
  CVqManualClock clock;
  CVqClockOverride use(&clock);
  // Drives the service handler directly, because CContextHandler::Check returns only one overall
  // result and would hide which step the lock affects.
  CWinSvcHandler service;
  ASSERT_TRUE(service.OpenManager());
  ASSERT_TRUE(service.OpenService(kStore));
  // Without the lock the configuration cannot be read: not known as disabled.
  EXPECT_FALSE(service.IsDisabled());
  EXPECT_FALSE(service.ChangeStartType(SERVICE_DISABLED));
  EXPECT_TRUE(service.StartAndWait());
  // The refused change of start type must not have reached the service's configuration.
  EXPECT_EQ(vq::svc::GetServiceCalls(kStore).configChanges, 0);
}

TEST_F(ServiceControlTest, ClosedHandlesAndLocksAreRefused) {
  vq::svc::SetServiceTable({Store(SERVICE_RUNNING, SERVICE_AUTO_START)});
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, kStore, SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  SC_LOCK lock = LockServiceDatabase(manager);
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(UnlockServiceDatabase(lock));
  // The first unlock uses up the lock handle, so the second must fail and not release anything
  // twice.
  EXPECT_FALSE(UnlockServiceDatabase(lock));
  // The error code is read right after the failing call, before another call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_TRUE(CloseServiceHandle(service));
  SERVICE_STATUS status{};
  EXPECT_FALSE(QueryServiceStatus(service, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseServiceHandle(service));
  EXPECT_TRUE(CloseServiceHandle(manager));
  // A closed manager handle opens no service and takes no lock, even though the service is still
  // in the table.
  EXPECT_EQ(OpenServiceW(manager, kStore, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(LockServiceDatabase(manager), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseServiceHandle(manager));
}

TEST(ServiceTable, ReadFromTheEnvironment) {
  // Entries are separated by semicolons, their fields by colons: name, state, start type and,
  // optionally, the polls until running. "Other" leaves out the last.
  setenv("VQ_SERVICES", "MSExchangeIS:stopped:disabled:3;Other:running:auto", 1);
  // The variable is read only when the table is built anew, so the reset has to follow setenv.
  vq::svc::ResetServiceTable();
  ServiceEntry e;
  ASSERT_TRUE(vq::svc::GetServiceEntry(kStore, &e));
  EXPECT_EQ(e.state, SERVICE_STOPPED);
  EXPECT_EQ(e.startType, SERVICE_DISABLED);
  EXPECT_EQ(e.pollsToRun, 3);
  // A null entry pointer just asks whether the service is known.
  EXPECT_TRUE(vq::svc::GetServiceEntry(u"Other", nullptr));
  // This test has no fixture to clean up after it. The variable must go before the reset, or the
  // next table would be built from it again.
  unsetenv("VQ_SERVICES");
  vq::svc::ResetServiceTable();
  // Without a table of the lab's, the information store runs.
  ASSERT_TRUE(vq::svc::GetServiceEntry(kStore, &e));
  EXPECT_EQ(e.state, SERVICE_RUNNING);
}

}  // namespace

namespace {

TEST(ServiceTable, ReadFromTheLabFolder) {
  vqtest::TestFolder lab;
  {
    // The inner block closes the stream, so the file is completely written before the table is
    // read from it.
    std::ofstream out(lab.Slashed() + "services.json");
    out << R"({"MSExchangeIS": {"state": "pending", "start": "demand", "pollsToRun": -1},
               "Broken": {"state": "sleeping"}})";
  }
  setenv("VQ_LAB", lab.Slashed().c_str(), 1);
  vq::svc::ResetServiceTable();
  vq::svc::ServiceEntry e;
  ASSERT_TRUE(vq::svc::GetServiceEntry(u"MSExchangeIS", &e));
  EXPECT_EQ(e.state, SERVICE_START_PENDING);
  EXPECT_EQ(e.pollsToRun, -1);
  EXPECT_FALSE(vq::svc::GetServiceEntry(u"Broken", nullptr));  // an unknown state is left out
  unsetenv("VQ_LAB");
  vq::svc::ResetServiceTable();
}

}  // namespace
