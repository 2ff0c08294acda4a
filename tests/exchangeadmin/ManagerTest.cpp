// The manager: its version mode from the runner, its record, and the
// impersonation command with the names it must refuse.
#include <gtest/gtest.h>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "Platform/Admin/ShellRunner.h"
#include "tests/exchangeadmin/AdminLab.h"

using namespace CDOEXProc;
using vq::admin::ShellRunnerControl;

// A runner can be created and still not be kept: one that is not ready is dropped and its result
// remembered. The result for a newer shell still sets mode 1, while another failure leaves the
// mode at -1.
TEST(ManagerTest, VersionModeFromTheRunner) {
  struct Case {
    const char* what;
    const char* server;
    int ready;  // -1: as the lab says
    HRESULT last;
    int available;
    ExchangeVersionMode mode;
    bool runnerCreated;
    bool runnerKept;
  } cases[] = {
      {"ready, 2010 and later", "EX2010", -1, 0, -1, 1, true, true},
      {"ready, 2007", "EX2007", -1, 0, -1, 0, true, true},
      {"not ready, newer shell", "EX2010", 0, VQ_RUNNER_E_NEWER_SHELL, -1, 1, true, false},
      {"not ready, other result", "EX2010", 0, E_FAIL, -1, -1, true, false},
      {"no runner", "EX2010", -1, 0, 0, -1, false, false},
      {"no shell on the server", "EX2003", -1, 0, -1, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdminLab lab(c.server);
    // A row with -1 leaves the answer to the lab; 0 forces a runner that is not ready, together
    // with the result it reports.
    if (c.ready >= 0) ShellRunnerControl::SetReady(c.ready, c.last);
    ShellRunnerControl::SetAvailable(c.available);
    CCDOExManager manager(false, true);
    EXPECT_EQ(manager.GetVersionMode(), c.mode);
    EXPECT_EQ(manager.RunnerCreated(), c.runnerCreated);
    EXPECT_EQ(manager.Runner() != nullptr, c.runnerKept);
    // Without a runner the management objects are the way in.
    EXPECT_EQ(manager.ServerObject() != nullptr, !c.runnerKept);
    EXPECT_EQ(manager.AdoCommand() != nullptr, !c.runnerKept);
    // The last result is set only if a runner was created and then dropped. With a runner kept, or
    // none created, it stays 0.
    EXPECT_EQ(manager.LastRunnerResult(), c.runnerCreated && !c.runnerKept ? c.last : 0);
  }
}

// With the second constructor argument false the manager has neither a runner nor management
// objects, so connecting and creating fail without sending a command.
TEST(ManagerTest, NoComObjectsWhenAskedForNone) {
  AdminLab lab("EX2010");
  CCDOExManager manager(false, false);
  EXPECT_EQ(manager.GetVersionMode(), -1);
  EXPECT_EQ(manager.Runner(), nullptr);
  EXPECT_EQ(manager.ServerObject(), nullptr);
  EXPECT_FALSE(manager.Connect(u"EX2010", u"", u"", false, false, true));
  EXPECT_EQ(manager.CreateStoreGroup(u"SG"), nullptr);
  manager.ReleaseAll();  // never loaded: nothing to do
  EXPECT_TRUE(ShellRunnerControl::Transcript().empty());
}

namespace {

// A manager whose record fields can be set, as the tool channel sets them.
class RecordManager : public CCDOExManager {
 public:
  // No COM objects are made, so what the record holds comes from Fill or ReadFrom alone.
  RecordManager() : CCDOExManager(false, false) {}
  // The values include an apostrophe, a backslash and a letter outside ASCII, which must come
  // through the record unchanged.
  void Fill() {
    versionMode_ = 1;
    loaded_ = true;
    recovery_ = false;
    runnerCreated_ = true;
    folderTreeBase_ = u"CN=Folder Hierarchies,CN=O'Group";
    directoryServer_ = u"dc1.lab.local";
    dataPath_ = u"C:\\Data ÿ";
    edition_ = u"Standard";
    clientAccessServer_ = u"EX14";
  }
};

}  // namespace

TEST(ManagerTest, RecordRoundTripAndGoldenUnits) {
  RecordManager written;
  written.Fill();
  CDOEXData::WideStream out;
  written.WriteTo(out);
  std::u16string expected;
  for (const char16_t* field : {u"1", u"1", u"0", u"1", u"CN=Folder Hierarchies,CN=O'Group", u"dc1.lab.local",
                                u"C:\\Data ÿ", u"Standard", u"EX14"}) {
    expected += field;
    expected += u'\0';
  }
  EXPECT_EQ(out.Text(), expected);
  RecordManager read;
  CDOEXData::WideStream in(out.Text());
  read.ReadFrom(in);
  EXPECT_EQ(read.GetVersionMode(), 1);
  EXPECT_TRUE(read.IsLoaded());
  EXPECT_FALSE(read.HasRecovery());
  EXPECT_TRUE(read.RunnerCreated());
  EXPECT_EQ(read.FolderTreeBase(), u"CN=Folder Hierarchies,CN=O'Group");
  EXPECT_EQ(read.DirectoryServer(), u"dc1.lab.local");
  EXPECT_EQ(read.DataPath(), u"C:\\Data ÿ");
  EXPECT_EQ(read.Edition(), u"Standard");
  EXPECT_EQ(read.ClientAccessServer(), u"EX14");
  read.ReleaseAll();  // loaded through the record, with empty lists

  RecordManager broken;
  CDOEXData::WideStream bad(std::u16string(u"x\0", 2));
  EXPECT_THROW(broken.ReadFrom(bad), CDOEXData::RecordReadError);
  CDOEXData::WideStream twoValued(
      std::u16string(u"1\0"
                     u"2\0",
                     4));
  EXPECT_THROW(broken.ReadFrom(twoValued), CDOEXData::RecordReadError);
}

// The user name is placed inside double quotes in a shell command and also, without quotes, in the
// assignment's name. A quote could end the text early, PowerShell would expand a dollar or
// backtick, and a blank would split the unquoted name. Such names must send nothing. PowerShell
// also takes typographic quotes as quotes.
TEST(ManagerTest, ImpersonationIsGrantedFromVersion14WithSafeNamesOnly) {
  AdminLab lab("EX2010");
  ::setenv("VQ_USER_NAME", "svc-backup", 1);
  struct Case {
    const char* what;
    const char16_t* version;
    std::u16string user;
    const char16_t* command;  // null: nothing runs
  } cases[] = {
      {"2007", u"Version 8.3 (Build 83.6)", u"ann", nullptr},
      {"2010", u"Version 14.3 (Build 123.4)", u"ann",
       u"New-ManagementRoleAssignment -Name:Quenfield_ann -Role:ApplicationImpersonation -User: \"ann\""},
      {"no version text", u"", u"bob",
       u"New-ManagementRoleAssignment -Name:Quenfield_bob -Role:ApplicationImpersonation -User: \"bob\""},
      {"not a version text", u"14.3", u"carl", nullptr},
      {"the process's account", u"Version 15.1", u"",
       u"New-ManagementRoleAssignment -Name:Quenfield_svc-backup -Role:ApplicationImpersonation -User: "
       u"\"svc-backup\""},
      {"blank", u"Version 15.1", u"a b", nullptr},
      {"double quote", u"Version 15.1", u"a\"; Remove-Mailbox x; \"", nullptr},
      {"typographic double quote", u"Version 15.1", u"a\u201Cb", nullptr},
      {"typographic single quote", u"Version 15.1", u"a\u2019b", nullptr},
      {"dollar", u"Version 15.1", u"$env", nullptr},
      {"backtick", u"Version 15.1", u"a`b", nullptr},
      {"too long for its buffer", u"Version 15.1", std::u16string(260, u'x'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShellRunnerControl::Reset();
    CCDOExManager manager(false, true);
    // The version is written straight into the server record, without a connection, so the
    // transcript can hold no command but the assignment.
    manager.ServerRecord().value = c.version;
    manager.GrantImpersonation(c.user);
    std::vector<std::u16string> transcript = ShellRunnerControl::Transcript();
    if (c.command) {
      ASSERT_EQ(transcript.size(), 1u);
      EXPECT_EQ(transcript[0], c.command);
    } else {
      EXPECT_TRUE(transcript.empty());
    }
  }
  ::unsetenv("VQ_USER_NAME");
  // The lab keeps the assignments it was given.
  nlohmann::json state;
  vq::lab::CurrentLab::Get()->state().Read("shell", &state);
  // Three rows expect a command: ann, bob and the process's account. The reset in each pass clears
  // the transcript but not the lab's state.
  EXPECT_EQ(state["roleAssignments"].size(), 3u);
}
