// The mailbox-access object's EWS half: which back end the server's version
// and the adapters lead to, and opening mailboxes through the adapters.
#include <gtest/gtest.h>

#include <memory>

#include "ExchangeBackup/MailAccess/MAPIExchangeExEWSImpl.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "Platform/Mapi/MapiSystem.h"
#include "tests/ews/EwsConfig.h"
#include "tests/ews/EwsLab.h"
#include "tests/support/LogCapture.h"

namespace {

// Feeds a version text to CMAPIExchangeExEWSImpl::SetExchangeVersion and checks which of three
// back ends the holder ends on, then opens mailboxes through that back end. The version must be
// set before a mailbox is opened, since that call makes the choice. EwsOpen runs its tests once
// for each adapter by leaving the other out of the lab. The current lab and the configuration path
// are process-wide, so the tests create both before the holder and let them outlive it.
enum class Backend { kMapi, kManaged, kCom };

// The mail store is the answer when neither adapter is in use, which includes the state after a
// failed SetExchangeVersion.
Backend BackendOf(const CMAPIExchangeExEWSImpl& holder) {
  if (holder.UsesManagedAdapter()) return Backend::kManaged;
  return holder.UsesComAdapter() ? Backend::kCom : Backend::kMapi;
}

struct ChoiceCase {
  const char* name;
  bool account;          // the lab account in QfExchange.cfg
  const char* more;      // further lines of QfExchange.cfg
  const char* adapters;  // the host's "ewsAdapters"
  const char* fault;     // a failing member of the managed adapter, or null
  const char16_t* version;
  // What SetExchangeVersion returns. A failure doesn't end the row: the back end and the version
  // class are checked after it as well.
  int result;
  Backend backend;
  // In the rows this is 0 for 6.5 and for a text without a version, 1 for 8.3, and 2 from 14.3
  // upwards.
  int versionClass;
};

TEST(EwsBackendChoice, FollowsTheVersionThresholdAndFallsBackAdapterByAdapter) {
  const ChoiceCase cases[] = {
      // Without configuration 15.1 goes to EWS, whose connects fail for want
      // of an address.
      {"no configuration", false, nullptr, R"(["managed", "com"])", nullptr, u"Version 15.1 (Build 2507.6)", -4096,
       Backend::kMapi, 2},
      {"15.1", true, "", R"(["managed", "com"])", nullptr, u"Version 15.1 (Build 2507.6)", 0, Backend::kManaged, 2},
      {"15.2", true, "", R"(["managed", "com"])", nullptr, u"Version 15.2 (Build 1118.7)", 0, Backend::kManaged, 2},
      {"16.0", true, "", R"(["managed", "com"])", nullptr, u"Version 16.0 (Build 1.0)", 0, Backend::kManaged, 2},
      {"15.0", true, "", R"(["managed", "com"])", nullptr, u"Version 15.0 (Build 1497.2)", 0, Backend::kMapi, 2},
      {"8.3", true, "", R"(["managed", "com"])", nullptr, u"Version 8.3 (Build 83.6)", 0, Backend::kMapi, 1},
      {"6.5", true, "", R"(["managed", "com"])", nullptr, u"Version 6.5 (Build 7638.2)", 0, Backend::kMapi, 0},
      {"override to 14", true, "[EWS_SUPPORT]\nMajorVersion=14\n", R"(["managed", "com"])", nullptr,
       u"Version 14.3 (Build 123.4)", 0, Backend::kManaged, 2},
      {"override 14.5 keeps 14.3", true, "[EWS_SUPPORT]\nMajorVersion=14\nMinVersion=5\n", R"(["managed", "com"])",
       nullptr, u"Version 14.3 (Build 123.4)", 0, Backend::kMapi, 2},
      {"no version word", true, "", R"(["managed", "com"])", nullptr, u"Exchange 15.1", -1, Backend::kMapi, 0},
      {"managed adapter missing", true, "", R"(["com"])", nullptr, u"Version 15.1 (Build 2507.6)", 0, Backend::kCom, 2},
      {"managed connect failing", true, "", R"(["managed", "com"])", "Connect", u"Version 15.1 (Build 2507.6)", 0,
       Backend::kCom, 2},
      {"both failing", true, "", R"([])", nullptr, u"Version 15.1 (Build 2507.6)", -1, Backend::kMapi, 2},
      {"both refusing", false, "[ExchangeServer]\nWebAdress=https://ex2016.lab.local/EWS/Exchange.asmx\n",
       R"(["managed", "com"])", nullptr, u"Version 15.1 (Build 2507.6)", -4096, Backend::kMapi, 2},
  };
  for (const ChoiceCase& c : cases) {
    EwsLab lab([&](nlohmann::json& server) { server["host"]["ewsAdapters"] = nlohmann::json::parse(c.adapters); });
    ASSERT_TRUE(lab.ok()) << lab.error();
    std::unique_ptr<EwsConfig> config;
    if (c.account || c.more) config = std::make_unique<EwsConfig>((c.account ? LabAccount() : "") + c.more);
    std::unique_ptr<vq::ews::ScopedFault> fault;
    if (c.fault) fault = std::make_unique<vq::ews::ScopedFault>(vq::dotnet::Faults(), c.fault, E_FAIL);
    CMAPIExchangeExEWSImpl holder;
    EXPECT_EQ(holder.SetExchangeVersion(c.version, 15, 1), c.result) << c.name;
    EXPECT_EQ(BackendOf(holder), c.backend) << c.name;
    EXPECT_EQ(holder.VersionClass(), c.versionClass) << c.name;
  }
}

TEST(EwsBackendChoice, WithoutAnAdapterMailboxesOpenThroughTheMailStore) {
  EwsLab lab([](nlohmann::json& server) { server["host"]["ewsAdapters"] = nlohmann::json::array(); });
  ASSERT_TRUE(lab.ok()) << lab.error();
  EwsConfig config(LabAccount());
  vq::mapi::SetUserNameForTest("backupadmin");
  {
    CMAPIExchangeExEWSImpl holder;
    // The -1 reports that no adapter was found, yet the holder stays usable: the calls below open
    // the mailbox with the same object.
    EXPECT_EQ(holder.SetExchangeVersion(u"Version 15.1 (Build 2507.6)", 15, 1), -1);
    ASSERT_EQ(BackendOf(holder), Backend::kMapi);
    ASSERT_EQ(holder.InitializeJust1MailBox(u"Grace Gómez", u"EX2016"), 0);
    MapiMailBox* mailbox = nullptr;
    ASSERT_EQ(holder.GetMailBox(u"Grace Gómez", &mailbox), 0);
    ASSERT_NE(mailbox, nullptr);
    EXPECT_GT(mailbox->GetFolderCount(), 0);
  }
  // The name is reset after the inner block, so the holder is destroyed while the test user is
  // still in force.
  vq::mapi::SetUserNameForTest(nullptr);
}

TEST(EwsBackendChoice, ThePasswordIsNeverLogged) {
  EwsLab lab([](nlohmann::json& server) { server["host"]["ewsAdapters"] = {"com"}; });
  ASSERT_TRUE(lab.ok()) << lab.error();
  EwsConfig config(LabAccount());
  // The capture starts before the holder exists, and the holder is gone before the lines are read,
  // so connecting, the failed opening and the teardown are all covered.
  LogCapture log;
  {
    CMAPIExchangeExEWSImpl holder;
    ASSERT_EQ(holder.SetExchangeVersion(u"Version 15.1 (Build 2507.6)", 15, 1), 0);
    EXPECT_EQ(holder.InitializeJust1MailBox(u"nobody", u"EX2016"), -1);
  }
  // With no lines captured, the loop below would pass without checking anything.
  ASSERT_FALSE(log.DiagLines().empty());
  for (const std::string& line : log.DiagLines()) EXPECT_EQ(line.find("Lab-Ews-Pass1"), std::string::npos) << line;
}

class EwsOpen : public ::testing::TestWithParam<Backend> {
 protected:
  EwsOpen()
      : lab_(
            [](nlohmann::json& server) {
              server["host"]["ewsAdapters"] = {GetParam() == Backend::kManaged ? "managed" : "com"};
              server["databases"][0]["mailboxes"].push_back({{"alias", "zoe"}, {"displayName", "Zoe Zero"}});
            },
            {{"mail/zoe/folder.json", "{}"}}),
        config_(LabAccount()) {}

  void SetUp() override {
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    ASSERT_EQ(holder_.SetExchangeVersion(u"Version 15.1 (Build 2507.6)", 15, 1), 0);
    // Makes sure the tests run on the adapter they are named after and not on a fallback.
    ASSERT_EQ(BackendOf(holder_), GetParam());
  }

  EwsLab lab_;
  EwsConfig config_;
  CMAPIExchangeExEWSImpl holder_;
};

TEST_P(EwsOpen, OpensFilesAndFindsAMailboxUnderItsLowerCaseName) {
  ASSERT_EQ(holder_.InitializeJust1MailBox(u"Grace", u"EX2016"), 0);
  EXPECT_EQ(holder_.GetMailBoxCount(), 1);
  MapiMailBox* mailbox = nullptr;
  ASSERT_EQ(holder_.GetMailBox(u"GRACE", &mailbox), 0);
  ASSERT_NE(mailbox, nullptr);
  // Only the folders directly under the root are counted, not their sub-folders.
  EXPECT_EQ(mailbox->GetFolderCount(), static_cast<int>(lab_.lab().FindMailbox(u"grace")->root->children.size()));
  // A mailbox not opened yet is opened on demand.
  MapiMailBox* other = nullptr;
  ASSERT_EQ(holder_.GetMailBox(u"henri", &other), 0);
  EXPECT_NE(other, nullptr);
  MapiMailBox* none = nullptr;
  // An unknown mailbox gives 0 and a null pointer here, so a caller has to test the pointer as
  // well as the result.
  EXPECT_EQ(holder_.GetMailBox(u"nobody", &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(holder_.UnInitialize(), 0);
}

TEST_P(EwsOpen, AMailboxThatCannotBeOpenedIsAFailure) {
  EXPECT_EQ(holder_.InitializeJust1MailBox(u"nobody", u"EX2016"), -1) << "no such mailbox";
  EXPECT_EQ(holder_.InitializeJust1MailBox(u"zoe", u"EX2016"), -2) << "a mailbox without folders";
  MapiMailBox* mailbox = nullptr;
  // Opening on demand passes on the -2 of a mailbox without folders, unlike the 0 for an unknown
  // name.
  EXPECT_EQ(holder_.GetMailBox(u"zoe", &mailbox), -2);
  EXPECT_EQ(mailbox, nullptr);
  {
    // The adapter fails in the middle of the listing: no exception leaves.
    vq::ews::ScopedFault com(vq::ews::ComAdapterFaults(), "EmailCount", E_ACCESSDENIED);
    // Both faults are armed in both runs, but only the one belonging to the adapter in use can
    // take effect.
    vq::ews::ScopedFault managed(vq::dotnet::Faults(), "OpenMailBox", E_ACCESSDENIED);
    EXPECT_LT(holder_.InitializeJust1MailBox(u"grace", u"EX2016"), 0);
  }
  // The same holder opens the same mailbox once the faults are gone, so a failed attempt must
  // leave nothing behind that blocks the next.
  EXPECT_EQ(holder_.InitializeJust1MailBox(u"grace", u"EX2016"), 0);
}

TEST_P(EwsOpen, AListingTheAdapterBreaksOffIsReportedNotStored) {
  {
    // The managed adapter answers failures with values: they still fail
    // the mailbox, as the COM adapter's raised errors do.
    vq::ews::ScopedFault com(vq::ews::ComAdapterFaults(), "FolderCount", E_ACCESSDENIED);
    vq::ews::ScopedFault managed(vq::dotnet::Faults(), "FolderCount", E_ACCESSDENIED);
    EXPECT_EQ(holder_.InitializeJust1MailBox(u"grace", u"EX2016"), -3);
  }
  if (GetParam() == Backend::kManaged) {
    // A folder whose messages cannot be counted is reported by the walk.
    vq::ews::ScopedFault managed(vq::dotnet::Faults(), "EmailCount", E_ACCESSDENIED);
    ASSERT_EQ(holder_.InitializeJust1MailBox(u"grace", u"EX2016"), 0);
    MapiMailBox* mailbox = nullptr;
    ASSERT_EQ(holder_.GetMailBox(u"grace", &mailbox), 0);
    MapiMailFolder* folder = nullptr;
    EXPECT_EQ(mailbox->GetFolderItem(0, &folder), -3);
  }
  vq::ews::ScopedFault com(vq::ews::ComAdapterFaults(), "GetAttribute", E_ACCESSDENIED);
  vq::ews::ScopedFault managed(vq::dotnet::Faults(), "GetAttribute", E_ACCESSDENIED);
  EXPECT_EQ(holder_.InitializeJust1MailBox(u"grace", u"EX2016"), -3);
}

INSTANTIATE_TEST_SUITE_P(BothAdapters, EwsOpen, ::testing::Values(Backend::kManaged, Backend::kCom),
                         [](const ::testing::TestParamInfo<Backend>& tested) {
                           return tested.param == Backend::kManaged ? std::string("Managed") : std::string("Com");
                         });

}  // namespace
