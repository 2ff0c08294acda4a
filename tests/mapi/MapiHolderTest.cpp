// The holder over the mail-store stand-in: the private profile, sessions,
// mailbox logons, the mailbox tables and the failures that must reach the
// backup as failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ExchangeBackup/MailAccess/MailBoxImpl.h"
#include "ExchangeBackup/MailAccess/MailFolderImpl.h"
#include "ExchangeBackup/MailAccess/MailMessageImpl.h"
#include "ExchangeBackup/MailAccess/Mapi4ExchangeImpl.h"
#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "ExchangeBackup/MailAccess/MapiSessionFunction.h"
#include "ExchangeBackup/MailAccess/TempMsgFiles.h"
#include "Platform/Com/ComRuntime.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Mapi/MapiSystem.h"
#include "Platform/Win32/SystemPaths.h"
#include "Platform/Win32/WideFormat.h"
#include "Platform/Win32/WideText.h"
#include "tests/mapi/MapiTestLab.h"

using vq::mapi::CallsOf;

namespace {

class MapiHolderTest : public ::testing::Test {
 protected:
  // The lab member is already built when this body runs. The fixed name makes the logged account
  // and the default store's name predictable.
  MapiHolderTest() { vq::mapi::SetUserNameForTest("backupadmin"); }
  // The name set for a test is not part of the object, so it has to be taken back here. This also
  // undoes the shorter name that one test sets for itself.
  ~MapiHolderTest() override { vq::mapi::SetUserNameForTest(nullptr); }

  // The top folder of the opened mailbox by name, or null.
  static MapiMailFolder* TopFolder(MapiMailBox* box, const std::u16string& name, int* result = nullptr) {
    // A folder that fails does not end the search. Its code goes to result, where a later failure
    // overwrites it, and result stays untouched when nothing fails. Folders after the match are
    // not looked at.
    for (int i = 0; i < box->GetFolderCount(); ++i) {
      MapiMailFolder* folder = nullptr;
      int r = box->GetFolderItem(i, &folder);
      if (r == 0 && folder && folder->name == name) return folder;
      if (r != 0 && result) *result = r;
    }
    return nullptr;
  }

  // Opens box1 through the holder: its handle, or null.
  static MapiMailBox* OpenBox1(MapiExchange* holder) {
    MapiMailBox* box = nullptr;
    // The three steps depend on each other from left to right, and the first one that fails ends
    // the chain. The callers do not release the box they get and keep the holder alive while they
    // use it.
    if (!holder->Create() || holder->InitializeJust1MailBox(u"box1", u"EX2010") != 0 ||
        holder->GetMailBox(u"box1", &box) != 0)
      return nullptr;
    return box;
  }

  // Opens box1 through the holder and exports the Inbox's message "First"
  // as .msg bytes (empty when that fails).
  static std::string InboxFirstAsMsg(MapiExchange* holder, MapiMailFolder** inbox) {
    MapiMailMessage* message = nullptr;
    if (!holder->Create() || holder->InitializeJust1MailBox(u"box1", u"EX2010") != 0 ||
        holder->GetMailFolder(u"box1\\Inbox", inbox) != 0 || *inbox == nullptr ||
        (*inbox)->GetMailMessage(1, &message) != 0)
      return std::string();
    vqtest::TestFolder files;
    if (message->ExportToFile(VqUtf8ToWide(files / "first.msg").c_str()) != 0) return std::string();
    std::ifstream in(files / "first.msg", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Gives the mailbox's directory name as narrow text, because the call log lines it is compared
  // with are narrow strings.
  std::string Dn(const char16_t* alias) { return VqWideToAnsi(lab_.Mailbox(alias).legacyDn); }

  // Holders are locals of the test bodies, so they are gone before this lab is destroyed.
  vqtest::MapiTestLab lab_;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace

TEST_F(MapiHolderTest, ProfileIsCreatedOnceAndReusedWithThePrivateFlagsAndNames) {
  {
    MapiExchange holder;
    ASSERT_TRUE(holder.Create());
    holder.SetExchangeVersion(u"Version 14.3 (Build 123.4)", 15, 1);
    ASSERT_EQ(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
    MapiMailBox* box = nullptr;
    ASSERT_EQ(holder.GetMailBox(u"box1", &box), 0);
    ASSERT_NE(box, nullptr);
    holder.UnInitialize();
    ASSERT_EQ(holder.InitializeJust1MailBox(u"Box Two", u"EX2010"), 0);
    holder.UnInitialize();
    holder.Release();
  }
  MapiExchange second;
  ASSERT_TRUE(second.Create());
  ASSERT_EQ(second.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  second.Release();

  EXPECT_EQ(CallsOf("IProfAdmin::CreateProfile").size(), 1u);
  EXPECT_EQ(CallsOf("IProfAdmin::CreateProfile")[0], "IProfAdmin::CreateProfile profile=QuenfieldProfile flags=0x0");
  // The first holder made it once for both mailboxes; the second found it.
  EXPECT_EQ(CallsOf("MAPIAdminProfiles").size(), 2u);
  ASSERT_EQ(CallsOf("IMsgServiceAdmin::ConfigureMsgService").size(), 1u);
  EXPECT_EQ(CallsOf("IMsgServiceAdmin::ConfigureMsgService")[0],
            "IMsgServiceAdmin::ConfigureMsgService profile=QuenfieldProfile server=EX2010 user=backupadmin "
            "configFlags=0x4 flags=0x0");
  EXPECT_EQ(CallsOf("IMsgServiceAdmin::CreateMsgService")[0],
            "IMsgServiceAdmin::CreateMsgService profile=QuenfieldProfile service=MSEMS flags=0x0");
  for (const std::string& line : CallsOf("MAPILogonEx"))
    EXPECT_EQ(line, "MAPILogonEx profile=QuenfieldProfile flags=0x80018022");
  EXPECT_EQ(CallsOf("MAPILogonEx").size(), 3u);  // one session per opened mailbox
  EXPECT_TRUE(Contains(
      CallsOf("IExchangeManageStore::CreateStoreEntryID"),
      "store=/o=microsoft/cn=Servers/cn=EX2010/cn=Microsoft Private MDB mailbox=" + Dn(u"box1") + " flags=0x9"));
  for (const std::string& line : CallsOf("IMAPISession::OpenMsgStore"))
    EXPECT_NE(line.find("flags=0xB5"), std::string::npos) << line;
  EXPECT_TRUE(Contains(CallsOf("IMAPISession::OpenMsgStore"), "mailbox=" + Dn(u"box2")));
  for (const std::string& line : CallsOf("IMsgStore::StoreLogoff")) EXPECT_EQ(line, "IMsgStore::StoreLogoff flags=0x9");
  // The mailbox stores are logged off too, not only the default stores.
  EXPECT_EQ(CallsOf("IMsgStore::StoreLogoff").size(), 6u);
}

TEST_F(MapiHolderTest, AmbiguousAccountIsConfiguredAgainAsAnExactName) {
  vq::mapi::SetUserNameForTest("bo");  // begins both box1 and "Box Two"
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  ASSERT_EQ(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  std::vector<std::string> configured = CallsOf("IMsgServiceAdmin::ConfigureMsgService");
  // Both entries are read below, so the test must stop here if the second attempt is absent.
  ASSERT_EQ(configured.size(), 2u);
  EXPECT_NE(configured[0].find("user=bo configFlags=0x4"), std::string::npos);
  // The first equals sign belongs to the log line and the second to the name itself: "=bo" is what
  // asks for an exact match. The flags change from 0x4 to 0x0 together with it.
  EXPECT_NE(configured[1].find("user==bo configFlags=0x0"), std::string::npos);
}

TEST_F(MapiHolderTest, ProfileFailingTwiceIsDeletedAndTriedAgainWithTheNextMailbox) {
  // The last two arguments say how many calls to let pass and how many to fail. With 0 and 2 the
  // first two configurations fail and the third works.
  vq::mapi::FailCall("IMsgServiceAdmin::ConfigureMsgService", MAPI_E_NETWORK_ERROR, 0, 2);
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  // This one call uses up both faults, because the holder tries the configuration twice before it
  // gives up.
  EXPECT_LT(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  EXPECT_EQ(CallsOf("IProfAdmin::DeleteProfile").size(), 1u);
  // Works only because the failed profile was deleted. The second creation counted below shows
  // that it was built anew and not picked up half configured.
  EXPECT_EQ(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  EXPECT_EQ(CallsOf("IProfAdmin::CreateProfile").size(), 2u);
}

TEST_F(MapiHolderTest, MailboxesAreFoundByAnyCaseAndFromTheServerTableWhenTheAddressBookLacksThem) {
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  ASSERT_EQ(holder.InitializeJust1MailBox(u"BOX1", u"EX2010"), 0);
  // The name was found in the address book, so the more costly look at the server's table must not
  // happen.
  EXPECT_TRUE(CallsOf("IExchangeManageStore::GetMailboxTable").empty());
  MapiMailBox* box = nullptr;
  EXPECT_EQ(holder.GetMailBox(u"Box1", &box), 0);
  EXPECT_NE(box, nullptr);
  // The lab has a box2, but GetMailBox searches only what this holder has opened.
  EXPECT_EQ(holder.GetMailBox(u"box2", &box), -1);  // not opened

  // The lab marks this mailbox as hidden from the address book, so the server's table is the only
  // place where it can be found.
  ASSERT_EQ(holder.InitializeJust1MailBox(u"Hidden Person", u"EX2010"), 0);
  EXPECT_EQ(CallsOf("IExchangeManageStore::GetMailboxTable").size(), 1u);
  EXPECT_EQ(CallsOf("IExchangeManageStore::GetMailboxTable")[0],
            "IExchangeManageStore::GetMailboxTable server=/o=microsoft/cn=servers/cn=EX2010 flags=0x0");
  EXPECT_EQ(holder.GetMailBox(u"hidden person", &box), 0);

  // Found neither in the address book nor in the server's table, and reported with a code of its
  // own.
  EXPECT_EQ(holder.InitializeJust1MailBox(u"Nobody", u"EX2010"), -5);
  // The discovery mailbox is reported as opened, and nothing is filed.
  EXPECT_EQ(holder.InitializeJust1MailBox(u"DISCOVERY search MAILBOX", u"EX2010"), 0);
  EXPECT_EQ(holder.GetMailBox(u"Discovery Search Mailbox", &box), -1);
  // Zero also shows that box1 and "Hidden Person", opened earlier in this test, are no longer
  // held: the holder does not collect mailboxes over several calls.
  EXPECT_EQ(holder.GetMailBoxCount(), 0);
}

TEST_F(MapiHolderTest, MailboxWhoseLogonsBothFailIsAFailureOfThatMailbox) {
  // Without the two counts the fault stays in force, so the second attempt meets it as well.
  vq::mapi::FailCall("IExchangeManageStore::CreateStoreEntryID", MAPI_E_NETWORK_ERROR);
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  EXPECT_LT(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  EXPECT_EQ(CallsOf("IExchangeManageStore::CreateStoreEntryID").size(), 2u);  // tried again on a new session
  MapiMailBox* box = nullptr;
  // A mailbox that failed must not be filed, or a caller could go on to back up an empty shell.
  EXPECT_EQ(holder.GetMailBox(u"box1", &box), -1);
}

TEST_F(MapiHolderTest, MailboxWhoseFolderTreeCannotBeReadIsAFailure) {
  // The store itself opens here and only the way into its folders is barred. If this passed as
  // success, the mailbox would look empty to the backup.
  vq::mapi::FailCall("IMsgStore::OpenEntry", MAPI_E_NO_ACCESS);
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  EXPECT_LT(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
}

TEST_F(MapiHolderTest, ListingCutShortByAFailedBatchFailsTheFolder) {
  // Lets one batch of the contents table through and fails the next. The Inbox of "Box Two" holds
  // 120 messages, so some rows are already listed when the reading breaks off.
  vq::mapi::FailCall("IMAPITable::QueryRows:contents", MAPI_E_NETWORK_ERROR, 1, 1);
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  ASSERT_EQ(holder.InitializeJust1MailBox(u"Box Two", u"EX2010"), 0);
  MapiMailBox* box = nullptr;
  ASSERT_EQ(holder.GetMailBox(u"Box Two", &box), 0);
  // The folder still counts although its listing failed. The failure comes out when the folder is
  // asked for.
  ASSERT_EQ(box->GetFolderCount(), 1);
  MapiMailFolder* inbox = nullptr;
  // No folder is handed out with the rows read so far, since a caller could not tell a shortened
  // list from a complete one.
  EXPECT_EQ(box->GetFolderItem(0, &inbox), -3);
  EXPECT_EQ(inbox, nullptr);
}

TEST_F(MapiHolderTest, FolderThatCannotBeOpenedIsKeptAsAFailedFolder) {
  vq::mapi::FailCall("IMAPIFolder::OpenEntry", MAPI_E_NO_ACCESS, 0, 1);  // the first top folder: Calendar
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetFolderCount(), 3);
  MapiMailFolder* folder = nullptr;
  EXPECT_EQ(box->GetFolderItem(0, &folder), -3);
  EXPECT_EQ(box->GetFolderItem(1, &folder), 0);
  EXPECT_EQ(folder->name, u"Inbox");
  // With three folders the valid indexes are 0 to 2. An index out of range gives -1, which a
  // caller can tell from the -3 of a folder that failed.
  EXPECT_EQ(box->GetFolderItem(3, &folder), -1);
}

TEST_F(MapiHolderTest, MessageWhosePropertiesCannotBeReadIsNotHandedOut) {
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  MapiMailFolder* inbox = TopFolder(box, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  ASSERT_EQ(inbox->GetMailMessageCount(), 2);
  // Set only now, after the mailbox and its listing have been read, so that the single fault hits
  // the message and not the opening.
  vq::mapi::FailCall("IMessage::GetProps", MAPI_E_NETWORK_ERROR, 0, 1);
  MapiMailMessage* message = nullptr;
  EXPECT_EQ(inbox->GetMailMessage(0, &message), -3);
  EXPECT_EQ(message, nullptr);
  // The same index works once the fault is used up, so a failed read is not remembered against the
  // message.
  EXPECT_EQ(inbox->GetMailMessage(0, &message), 0);
  ASSERT_NE(message, nullptr);
  // The later message comes first: "Plan" is dated 09:05 and has index 0, "First" is dated 08:05
  // and has index 1.
  EXPECT_EQ(message->subject, u"Plan");
}

// Opening a mailbox lists each folder's messages through the folder its
// hierarchy walk opened: with every reopen by entry id refused, the mailbox
// still opens whole.
TEST_F(MapiHolderTest, OpeningAMailboxListsEachFolderWithoutOpeningItAgain) {
  vq::mapi::FaultScope noReopen("IMAPISession::OpenEntry", MAPI_E_NO_ACCESS);
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetFolderCount(), 3);
  for (int i = 0; i < box->GetFolderCount(); ++i) {
    MapiMailFolder* folder = nullptr;
    EXPECT_EQ(box->GetFolderItem(i, &folder), 0) << i;
  }
  MapiMailFolder* inbox = TopFolder(box, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->GetMailMessageCount(), 2);
  ASSERT_EQ(inbox->GetSubFolderCount(), 2);
  for (int i = 0; i < inbox->GetSubFolderCount(); ++i) {
    MapiMailFolder* sub = nullptr;
    EXPECT_EQ(inbox->GetSubFolderItem(i, &sub), 0) << i;
  }
}

TEST_F(MapiHolderTest, HandingOutTheNextMessageClosesThePreviousOne) {
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  MapiMailFolder* inbox = TopFolder(box, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  MapiMailMessage* first = nullptr;
  MapiMailMessage* second = nullptr;
  ASSERT_EQ(inbox->GetMailMessage(0, &first), 0);
  EXPECT_NE(first->Impl()->OpenMessage(), nullptr);
  ASSERT_EQ(inbox->GetMailMessage(1, &second), 0);
  EXPECT_EQ(first->Impl()->OpenMessage(), nullptr);
  EXPECT_NE(second->Impl()->OpenMessage(), nullptr);
  ASSERT_EQ(inbox->GetMailMessage(0, &first), 0);
  EXPECT_NE(first->Impl()->OpenMessage(), nullptr);
  {
    // Handed out again while it is open, it is not opened again.
    vq::mapi::FaultScope noReopen("IMAPISession::OpenEntry", MAPI_E_NO_ACCESS);
    MapiMailMessage* again = nullptr;
    ASSERT_EQ(inbox->GetMailMessage(0, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_NE(first->Impl()->OpenMessage(), nullptr);
    EXPECT_EQ(inbox->GetMailMessage(1, &second), -3);  // the next one still needs its open
  }
  EXPECT_EQ(inbox->GetMailMessage(2, &first), -1);
  MapiMailFolder* sub = nullptr;
  ASSERT_EQ(inbox->GetSubFolderCount(), 2);
  EXPECT_EQ(inbox->GetSubFolderItem(2, &sub), -2);
  EXPECT_EQ(inbox->GetSubFolderItem(3, &sub), -1);
}

// A message the walk has written keeps what finds it again, not its
// properties, and no folder the walk has left keeps a message open; the
// look-ups of a restore still find written messages by their content.
TEST_F(MapiHolderTest, WrittenMessagesKeepTheirIdentityOnlyAndAreStillFound) {
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  MapiMailFolder* inbox = TopFolder(box, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  MapiMailMessage* first = nullptr;
  ASSERT_EQ(inbox->GetMailMessage(0, &first), 0);
  const std::u16string subject = first->subject;
  const std::u16string from = first->from;
  const SYSTEMTIME submitted = first->submitTime;
  const uint64_t identity = first->identity;
  ASSERT_FALSE(subject.empty());
  MapiMailMessage* second = nullptr;
  ASSERT_EQ(inbox->GetMailMessage(1, &second), 0);
  EXPECT_EQ(first->identity, identity);
  EXPECT_TRUE(first->subject.empty());
  EXPECT_TRUE(first->from.empty());
  EXPECT_TRUE(first->to.empty());

  // Into a sub-folder: the Inbox's last message is closed and let go too.
  MapiMailFolder* projects = nullptr;
  ASSERT_EQ(inbox->GetSubFolderItem(0, &projects), 0);
  MapiMailMessage* inner = nullptr;
  ASSERT_EQ(projects->GetMailMessage(0, &inner), 0);
  EXPECT_EQ(second->Impl()->OpenMessage(), nullptr);
  EXPECT_TRUE(second->subject.empty());
  EXPECT_NE(inner->Impl()->OpenMessage(), nullptr);
  EXPECT_FALSE(inner->subject.empty());

  MapiMailMessage* found = nullptr;
  EXPECT_EQ(holder.GetMailMsg(first->path.c_str(), subject.c_str(), from.c_str(), &submitted, &found), 0);
  EXPECT_EQ(found, first);
  EXPECT_EQ(first->subject, subject);
  MapiMailMessage key;
  key.deliveryTime = first->deliveryTime;
  key.submitTime = first->submitTime;
  key.subject = subject;
  EXPECT_TRUE(inbox->IsMsgExsit(&key));
}

TEST_F(MapiHolderTest, VersionTextsGiveTheVersionClass) {
  struct Case {
    const char16_t* text;
    int result;
    int versionClass;
  } cases[] = {{u"Version 15.0 (Build 847.32)", 0, 2},
               {u"Version 8.3 (Build 83.6)", 0, 1},
               {u"Version 6.5 (Build 7638.2)", 0, 0},
               {u"Build 123", -3, 0},
               {nullptr, -2, 0}};
  for (const Case& c : cases) {
    Mapi4ExchangeImpl impl;
    EXPECT_EQ(impl.SetExchangeVersion(c.text, 15, 1), c.result);
    EXPECT_EQ(impl.VersionClass(), c.versionClass);
  }
}

TEST_F(MapiHolderTest, UsabilityCheckRefusesAMachineWithTheMailClientAndPassesOtherwise) {
  Mapi4ExchangeImpl impl;
  EXPECT_EQ(impl.CanUseMapi2Backup(u"EX2010"), 0);
  EXPECT_EQ(MapiFunction::GetSession(), nullptr);  // the trial session is not left behind
  const CLSID outlook = {0x0006F03A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Registering the class is what makes this machine look as if it had the mail client. The
  // factory creates nothing and fails, and the check refuses all the same.
  vq::com::ComRegistry::Register(outlook, u"Outlook.Application", [](IUnknown** object) {
    *object = nullptr;
    return E_NOTIMPL;
  });
  // The check that passed above has logged calls of its own. Without this the test for no
  // MAPIInitialize would count them.
  vq::mapi::ClearCallLog();
  EXPECT_EQ(impl.CanUseMapi2Backup(u"EX2010"), -2);
  // The refusal has to come before the mail system is started in this process.
  EXPECT_TRUE(CallsOf("MAPIInitialize").empty());
  // The registration is not tied to the fixture. Left in place, it would make the check refuse in
  // later tests as well.
  vq::com::ComRegistry::Unregister(outlook);
}

TEST_F(MapiHolderTest, ExportedMessageImportsIntoItsFolderAndIsFoundForRestore) {
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  MapiMailFolder* inbox = TopFolder(box, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  MapiMailMessage* message = nullptr;
  ASSERT_EQ(inbox->GetMailMessage(0, &message), 0);
  vqtest::TestFolder files;
  std::u16string path = VqUtf8ToWide(files / "plan.msg");
  ASSERT_EQ(message->ExportToFile(path.c_str()), 0);

  MailMessageImpl* restored = inbox->Impl()->ImportMessageFromFile(path.c_str(), nullptr);
  ASSERT_NE(restored, nullptr);
  MapiMailMessage* info = restored->GetMsgInfo();
  EXPECT_EQ(info->subject, message->subject);
  EXPECT_EQ(info->from, message->from);
  // The two Cc entries of the lab's message, joined with a semicolon and a blank, have survived
  // the way through the file.
  EXPECT_EQ(info->cc, u"Carl; Dora");
  // A message's path is the full path of its folder with a closing backslash, which the folder's
  // own path lacks.
  EXPECT_EQ(info->path, u"box1\\Inbox\\");
  EXPECT_NE(info->identity, message->identity);  // a new message of the folder
  // The cast selects the overload that takes a file path. No file is given, so the answer can only
  // be the message already in the folder.
  EXPECT_EQ(holder.Impl()->GetMailMsgImpl4Restore(info, static_cast<const char16_t*>(nullptr)), restored);
  EXPECT_EQ(inbox->Impl()->DeleteMessage(info), 0);
  // Only messages added by an import can be deleted. The -4 keeps a restore from removing what was
  // in the mailbox before.
  EXPECT_EQ(inbox->Impl()->DeleteMessage(message), -4);  // the lab's own messages stay
}

TEST_F(MapiHolderTest, WorkerServesProfileCreationAndEnumeration) {
  Mapi4ExchangeImpl impl;
  // The calls that follow are answered by this worker, so it has to be started first. Zero would
  // mean that it did not start.
  EXPECT_NE(impl.StartBrowserThread(), 0u);
  EXPECT_EQ(impl.CreateProfile(u"QuenfieldProfile", u"EX2010", u"backupadmin"), 0);
  EXPECT_EQ(CallsOf("IProfAdmin::CreateProfile").size(), 1u);
  EXPECT_EQ(impl.EnumMailBox(0, 1), 0);
  EXPECT_EQ(impl.StopBrowserThread(), 0);
  EXPECT_EQ(impl.EnumMailBox(0, 1), -2);  // no worker to answer
}

TEST_F(MapiHolderTest, FoldersMadeForARestoreTakeMessagesAndCanBeDeleted) {
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  MapiMailFolder* calendar = TopFolder(box, u"Calendar");
  ASSERT_NE(calendar, nullptr);
  MapiMailMessage* meeting = nullptr;
  ASSERT_EQ(calendar->GetMailMessage(0, &meeting), 0);
  vqtest::TestFolder files;
  std::u16string path = VqUtf8ToWide(files / "meeting.msg");
  ASSERT_EQ(meeting->ExportToFile(path.c_str()), 0);

  // Below a folder: the class of the folder it is made in.
  MailFolderImpl* made = calendar->Impl()->CreateFolder(u"Restored", u"from the image", nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetMapiMailFolder()->fullPath, u"box1\\Calendar\\Restored");
  EXPECT_EQ(made->GetMapiMailFolder()->containerClass, u"IPF.Appointment");
  // A name that already exists gives back the same folder object, so restoring twice does not make
  // a second folder.
  EXPECT_EQ(calendar->Impl()->CreateFolder(u"Restored", nullptr, nullptr), made);
  MailMessageImpl* restored = made->ImportMessageFromFile(path.c_str(), nullptr);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetMsgInfo()->subject, u"Meeting");
  EXPECT_EQ(restored->GetMsgInfo()->path, u"box1\\Calendar\\Restored\\");
  // The record alone is enough to find the folder's implementation again.
  EXPECT_EQ(holder.Impl()->GetMailFolderImpl4Restore(made->GetMapiMailFolder()), made);
  // The folder goes together with the message imported into it. Neither made nor restored is used
  // after this line.
  EXPECT_EQ(calendar->Impl()->DeleteFolder(made->GetMapiMailFolder()), 0);
  EXPECT_EQ(calendar->GetSubFolderCount(), 0);

  // At the top of the mailbox: "IPF.Note" unless a template says otherwise.
  MapiMailFolder templateFolder;
  // Only the class is filled in, so "IPF.Contact" can come from nowhere but the template.
  templateFolder.containerClass = u"IPF.Contact";
  MailFolderImpl* top = box->Impl()->CreateFolder(u"People", nullptr, &templateFolder);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->GetMapiMailFolder()->containerClass, u"IPF.Contact");
  // The three folders of the lab and the new one. Deleting it brings the count back to 3.
  EXPECT_EQ(box->GetFolderCount(), 4);
  EXPECT_EQ(box->Impl()->DeleteFolder(top->GetMapiMailFolder()), 0);
  EXPECT_EQ(box->GetFolderCount(), 3);
  MapiMailFolder* inbox = TopFolder(box, u"Inbox");
  EXPECT_EQ(box->Impl()->DeleteFolder(inbox), -4);  // the lab's own folders stay
}

// Sub-folders made one after another for a restore keep every folder and
// handle already handed out: the folder's own and its siblings'.
TEST_F(MapiHolderTest, SubFoldersMadeOneAfterAnotherKeepTheHandlesHandedOut) {
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  MapiMailFolder* inbox = TopFolder(box, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  MapiMailFolder* projects = nullptr;
  ASSERT_EQ(inbox->GetSubFolderItem(0, &projects), 0);
  ASSERT_EQ(projects->name, u"Projects");
  const int projectMessages = projects->GetMailMessageCount();
  ASSERT_GT(projectMessages, 0);

  MapiMailFolder* first = inbox->CreateFolder(u"Restored A", nullptr, nullptr, 0);
  ASSERT_NE(first, nullptr);
  MapiMailFolder* second = inbox->CreateFolder(u"Restored B", nullptr, nullptr, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->fullPath, u"box1\\Inbox\\Restored A");
  EXPECT_EQ(second->fullPath, u"box1\\Inbox\\Restored B");
  EXPECT_EQ(first->Impl()->GetParent(), inbox->Impl());
  EXPECT_EQ(projects->name, u"Projects");
  EXPECT_EQ(projects->GetMailMessageCount(), projectMessages);
  ASSERT_EQ(inbox->GetSubFolderCount(), 4);
  std::vector<MapiMailFolder*> handed;
  for (int i = 0; i < inbox->GetSubFolderCount(); ++i) {
    MapiMailFolder* sub = nullptr;
    ASSERT_EQ(inbox->GetSubFolderItem(i, &sub), 0);
    handed.push_back(sub);
  }
  EXPECT_EQ(handed, (std::vector<MapiMailFolder*>{projects, first, second, handed[3]}));
  EXPECT_EQ(handed[3]->name, u"Zeta");
  EXPECT_EQ(inbox->CreateFolder(u"Restored A", nullptr, nullptr, 0), first);
  MapiMailFolder* inner = first->CreateFolder(u"Inner", nullptr, nullptr, 0);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->fullPath, u"box1\\Inbox\\Restored A\\Inner");
  EXPECT_EQ(inbox->DeleteFolder(second), 0);
  EXPECT_EQ(inbox->DeleteFolder(first), 0);
  EXPECT_EQ(inbox->GetSubFolderCount(), 2);
}

TEST_F(MapiHolderTest, FolderRecordEstimatesTheSizeFromTheStoresSizeAndCount) {
  MapiExchange holder;
  MapiMailBox* box = OpenBox1(&holder);
  ASSERT_NE(box, nullptr);
  MapiMailFolder* archive = TopFolder(box, u"\u00C4rchiv");
  ASSERT_NE(archive, nullptr);
  uint32_t size = 0;
  void* none = nullptr;
  ASSERT_EQ(archive->SaveData(&none, &size), -1);
  std::u16string record(size / 2, u'\0');
  void* buffer = record.data();
  ASSERT_EQ(archive->SaveData(&buffer, &size), 0);
  // 1000 bytes and 3 messages of 21 KiB each; no comment in a backup.
  const char16_t expected[] =
      u"65512\0"
      u"0\0"
      u"0\0"
      u"box1\\\u00C4rchiv\0"
      u"\u00C4rchiv\0"
      u"\0"
      u"IPF.Note";
  EXPECT_EQ(record, std::u16string(expected, sizeof expected / 2));
}

TEST_F(MapiHolderTest, FoldersAndMessagesAreFoundByPathAndContent) {
  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  ASSERT_EQ(holder.InitializeJust1MailBox(u"box1", u"EX2010"), 0);
  MapiMailFolder* projects = nullptr;
  ASSERT_EQ(holder.GetMailFolder(u"BOX1\\Inbox\\Projects", &projects), 0);
  ASSERT_NE(projects, nullptr);
  EXPECT_EQ(projects->name, u"Projects");
  MapiMailFolder* missing = nullptr;
  // A folder that is not found is no error: the result is 0 and the pointer is null. Callers have
  // to check the pointer.
  EXPECT_EQ(holder.GetMailFolder(u"box1\\Inbox\\Nowhere", &missing), 0);
  EXPECT_EQ(missing, nullptr);

  MapiMailMessage* first = nullptr;
  ASSERT_EQ(projects->GetMailMessage(0, &first), 0);
  MapiMailMessage* found = nullptr;
  // Subject and sender match in any case, as the path does.
  EXPECT_EQ(holder.GetMailMsg(first->path.c_str(), u"re: status", u"SENDER ONE", &first->submitTime, &found), 0);
  EXPECT_EQ(found, first);
  SYSTEMTIME other = first->submitTime;
  // Flips the lowest bit, turning second 9 into 8. The result stays within 0 to 59 for every valid
  // second, so the time remains valid and differs by one second only.
  other.wSecond ^= 1;
  EXPECT_EQ(holder.GetMailMsg(first->path.c_str(), u"RE: Status", u"Sender One", &other, &found), -3);
  // Without a backslash there is no mailbox and folder to look in, hence -2 and not the -3 of a
  // search without a match.
  EXPECT_EQ(holder.GetMailMsg(u"no separator", u"", u"", &other, &found), -2);
}

TEST_F(MapiHolderTest, RestoreFromBytesImportsThroughATemporaryFileThatIsRemoved) {
  MapiExchange holder;
  MapiMailFolder* inbox = nullptr;
  const std::string bytes = InboxFirstAsMsg(&holder, &inbox);
  ASSERT_GT(bytes.size(), 512u);

  MapiMailMessage record;  // a message the folder does not hold yet
  record.path = u"box1\\Inbox\\";
  record.subject = u"not there";
  MailMessageImpl* restored =
      holder.Impl()->GetMailMsgImpl4Restore(&record, bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetMsgInfo()->subject, u"First");
  std::u16string leftover = TempMsgFiles::PathFor(holder.Impl());
  EXPECT_FALSE(std::filesystem::exists(VqWideToUtf8(leftover)));
}

// A restore stream is committed only when every byte it announced came:
// a shorter one is refused, also when what came would read as a message.
TEST_F(MapiHolderTest, RestoreStreamShorterThanAnnouncedIsRefused) {
  MapiExchange holder;
  MapiMailFolder* inbox = nullptr;
  const std::string bytes = InboxFirstAsMsg(&holder, &inbox);
  ASSERT_GT(bytes.size(), 512u);

  struct Case {
    size_t written;
    int committed;
  } cases[] = {{bytes.size() - 1, -2}, {0, -2}, {bytes.size() / 2, -2}, {bytes.size(), 0}};
  for (const Case& c : cases) {
    MapiMailMessage record;  // a message the folder does not hold yet
    record.path = u"box1\\Inbox\\";
    record.subject = u"not there";
    ASSERT_EQ(record.StartRestore(bytes.size()), 0);
    if (c.written > 0) {
      ASSERT_EQ(record.WriteMsg(bytes.data(), static_cast<uint32_t>(c.written)), static_cast<int>(c.written));
    }
    EXPECT_EQ(record.CommitRestore(), c.committed) << c.written;
  }
}

TEST_F(MapiHolderTest, DefaultProfileStoresBecomeMailboxes) {
  MapiExchange creator;
  ASSERT_TRUE(creator.Create());
  ASSERT_EQ(creator.InitializeJust1MailBox(u"box1", u"EX2010"), 0);  // makes the profile
  creator.Release();
  Mapi4ExchangeImpl impl;
  // Drops the logon of the creator, since the log is compared as a whole below.
  vq::mapi::ClearCallLog();
  EXPECT_EQ(impl.EnumMailBox(1, 1), 0);
  // Comparing with a list of one line also proves that there was no second logon.
  EXPECT_EQ(CallsOf("MAPILogonEx"), std::vector<std::string>{"MAPILogonEx profile=(default) flags=0x108062"});
  EXPECT_EQ(impl.GetMailBoxCount(), 1);
  MapiMailBox* box = nullptr;
  EXPECT_EQ(impl.GetMailBox(0, &box), 0);
  // The store's display name contains the account that the fixture set.
  EXPECT_EQ(box->name, u"Mailbox - backupadmin");
  EXPECT_EQ(impl.GetMailBox(1, &box), -1);
  impl.UnInitialize();
}
