// The hosted runtime: which runtime version loads the adapter, and the
// proxies' late-bound calls and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ExchangeBackup/MailAccess/DotNetEWSExchange.h"
#include "ExchangeBackup/MailAccess/DotNetRun.h"
#include "Platform/DotNet/ClrHost.h"
#include "tests/ews/EwsConfig.h"
#include "tests/ews/EwsLab.h"
#include "tests/support/LogCapture.h"

namespace {

size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

struct VersionCase {
  const char* runtimes;    // the host's "dotNet"
  const char* configured;  // [DotNetRun] Version
  int loaded;              // Init's result
  size_t failedLoads;      // failed-step lines of LoadAssembly
};

TEST(DotNetRun, TriesTheBuiltInVersionsThenTheConfiguredOneOnce) {
  // v4.0.30319 is tried first, then v2.0.50727, then a configured version that is neither. With
  // only v2.0.50727 on the host, one load fails and the second succeeds: loaded 1, failedLoads 1.
  // With v1.1.4322 both on the host and configured, two loads fail before the third succeeds.
  const VersionCase cases[] = {
      {R"([{"version": "v4.0.30319"}, {"version": "v2.0.50727"}])", "", 1, 0},
      {R"([{"version": "v2.0.50727"}])", "", 1, 1},
      {R"([{"version": "v4.0.30319", "loadable": false}, {"version": "v2.0.50727"}])", "", 1, 1},
      // Set to a built-in version, it is tried once, in its built-in place.
      {R"([{"version": "v1.1.4322"}])", "V4.0.30319", 0, 2},
      {R"([{"version": "v1.1.4322"}])", "v1.1.4322", 1, 2},
      {R"([])", "", 0, 2},
  };
  for (const VersionCase& c : cases) {
    EwsLab lab([&](nlohmann::json& server) { server["host"]["dotNet"] = nlohmann::json::parse(c.runtimes); });
    ASSERT_TRUE(lab.ok()) << lab.error();
    EwsConfig config(std::string("[DotNetRun]\nVersion=") + c.configured + "\n");
    LogCapture log;
    {
      // The inner block ends the life of run before the last check, while the lab is still up.
      CDotNetRun run;
      EXPECT_EQ(run.Init(), c.loaded) << c.runtimes << " " << c.configured;
      EXPECT_EQ(CountLines(log.DiagLines(), "Fail at CDotNetRun::LoadAssembly"), c.failedLoads)
          << c.runtimes << " " << c.configured;
      // The expected result doubles as the expected host count: one runtime after a success, none
      // after a failure.
      EXPECT_EQ(vq::dotnet::StartedHosts(), c.loaded);
      if (c.loaded == 1) {
        EXPECT_EQ(run.Init(), 1);
        EXPECT_EQ(CountLines(log.DiagLines(), "Fail at CDotNetRun::LoadAssembly"), c.failedLoads)
            << "a loaded runtime answers at once";
      }
    }
    EXPECT_EQ(vq::dotnet::StartedHosts(), 0) << "the destructor stops the runtime";
  }
}

TEST(DotNetRun, AFailedLoadReleasesWhatItTook) {
  // Declared outside the block so that the same empty configuration serves both labs.
  EwsConfig config("");
  {
    // The adapter is missing: every version fails at the assembly, after
    // the runtime was started.
    EwsLab lab([](nlohmann::json& server) { server["host"]["ewsAdapters"] = {"com"}; });
    ASSERT_TRUE(lab.ok()) << lab.error();
    CDotNetRun run;
    EXPECT_EQ(run.Init(), 0);
    EXPECT_EQ(vq::dotnet::StartedHosts(), 0) << "a started runtime is stopped again";
    EXPECT_EQ(run.LoadClass(u"QfEWSAdapter.CQfEWSExchange"), nullptr);
  }
  EwsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  // One object goes through the failure and the later success, which shows that a failed Init
  // leaves nothing behind that blocks the next.
  CDotNetRun run;
  {
    vq::ews::ScopedFault fault(vq::dotnet::Faults(), "GetDefaultDomain", E_OUTOFMEMORY);
    EXPECT_EQ(run.Init(), 0);
    EXPECT_EQ(vq::dotnet::StartedHosts(), 0);
  }
  EXPECT_EQ(run.Init(), 1) << "the same object loads once the fault is gone";
  EXPECT_NE(run.LoadClass(u"QfEWSAdapter.CQfEWSFolder"), nullptr);
  EXPECT_EQ(run.LoadClass(u"QfEWSAdapter.NoSuchType"), nullptr);
}

class DotNetProxies : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
  // working lab.
  void SetUp() override { ASSERT_TRUE(lab_.ok()) << lab_.error(); }

  // ASSERT macros need a function returning void, so a failed step is only recorded here and the
  // exchange is returned all the same.
  std::unique_ptr<CDotNetEWSExchange> Connected() {
    auto exchange = std::make_unique<CDotNetEWSExchange>();
    EXPECT_EQ(exchange->Initialize(), 0);
    EXPECT_EQ(exchange->Connect(kEwsUrl, kEwsDomain, kEwsUser, kEwsPassword, false), 0);
    return exchange;
  }

  // Members are built in this order and destroyed in reverse, so the lab outlasts the
  // configuration. Proxies local to a test are gone before either.
  EwsLab lab_;
  EwsConfig config_{""};
};

TEST_F(DotNetProxies, ConnectAnswersMinusOneWhenTheAdapterRefuses) {
  CDotNetEWSExchange exchange;
  EXPECT_EQ(exchange.Connect(kEwsUrl, kEwsDomain, kEwsUser, kEwsPassword, false), -1) << "not initialised";
  ASSERT_EQ(exchange.Initialize(), 0);
  ASSERT_EQ(exchange.Initialize(), 0);
  EXPECT_EQ(vq::dotnet::StartedHosts(), 1) << "the runtime is started once";
  EXPECT_EQ(exchange.Connect(kEwsUrl, kEwsDomain, kEwsUser, u"wrong", false), -1);
  {
    vq::ews::ScopedFault fault(vq::dotnet::Faults(), "Connect", vq::ews::StandInFaults::kEmptyAnswer);
    EXPECT_EQ(exchange.Connect(kEwsUrl, kEwsDomain, kEwsUser, kEwsPassword, false), -1) << "no answer";
  }
  // The same object still connects after the refused attempts, here with the last argument true.
  EXPECT_EQ(exchange.Connect(kEwsUrl, kEwsDomain, kEwsUser, kEwsPassword, true), 0);
}

TEST_F(DotNetProxies, WalkAMailboxAndYieldNoProxyForAnEmptyAnswer) {
  std::unique_ptr<CDotNetEWSExchange> exchange = Connected();
  EXPECT_EQ(exchange->OpenMailBox(u"nobody"), nullptr);
  // The caller owns the returned proxy. Declared after exchange, it is destroyed before it, and
  // the folder and message proxies below go earlier still.
  std::unique_ptr<CDotNetEWSMailBox> mailbox(exchange->OpenMailBox(u"grace"));
  ASSERT_NE(mailbox, nullptr);
  EXPECT_EQ(mailbox->Initialize(), 0);
  const vq::lab::Mailbox* model = lab_.lab().FindMailbox(u"grace");
  // Equal counts come first, since the checks below set folder 0 against the model's children[0].
  ASSERT_EQ(mailbox->FolderCount(), static_cast<int32_t>(model->root->children.size()));
  std::unique_ptr<CDotNetEWSFolder> inbox(mailbox->GetFolder(0));
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->GetAttribute(u"name"), model->root->children[0]->displayName);
  ASSERT_GT(inbox->EmailCount(), 0);
  std::unique_ptr<CDotNetEWSMail> message(inbox->GetEmail(0));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->GetAttribute(u"subject"), model->root->children[0]->messages[0]->subject);
  // An index equal to the count is one past the last message and yields null, not a proxy.
  EXPECT_EQ(inbox->GetEmail(inbox->EmailCount()), nullptr);

  vq::ews::ScopedFault empty(vq::dotnet::Faults(), "GetFolder", vq::ews::StandInFaults::kEmptyAnswer);
  EXPECT_EQ(mailbox->GetFolder(0), nullptr);
  // A raised call is answered with a count of 0, so a loop over the folders would make no pass.
  // The earlier fault on GetFolder is still in force here.
  vq::ews::ScopedFault raised(vq::dotnet::Faults(), "FolderCount", COR_E_TARGETINVOCATION);
  EXPECT_EQ(mailbox->FolderCount(), 0);
}

}  // namespace
