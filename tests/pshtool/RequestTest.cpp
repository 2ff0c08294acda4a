// The XML command requests and the reading of their replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/AffairRequestor.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClientHolder.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PowerShellPipeClient.h"
#include "tests/pshtool/PipeTestFolder.h"

using namespace AffairRequestor;

namespace {

// Starts every request text, with no line break between it and the element.
const std::string kDeclaration = "<?xml version=\"1.0\" standalone=\"no\" ?>";

struct TextCase {
  // Gives a new request that the caller owns; the loop below puts it in a unique_ptr.
  std::function<AffairBase*()> make;
  std::string element;
};

// Compares the whole text, so a moved attribute fails as surely as a wrong value: MdbName comes
// before CmdIndex in the mount requests but after it in CreateMDB. Text outside ASCII is expected
// as UTF-8 (U+00F6 becomes C3 B6), and a value with a double quote stands in single quotes with
// the quote still escaped.
TEST(RequestTextTest, AttributesArePrintedInTheirOrderWithoutWhitespace) {
  const TextCase cases[] = {
      {[] { return new Connect2Exchage(u"EX1", u"adm", u"pw", true, false, true); },
       "<CommandRequest CmdIndex=\"1\" ServerName=\"EX1\" AdminName=\"adm\" AdminPWD=\"pw\" GetOrg=\"1\" "
       "GetExtendData=\"0\" GetMailbox=\"1\" />"},
      {[] { return new ConnectWrapperMDB(u"EX1\\SG1\\DB1", nullptr); },
       "<CommandRequest MdbName=\"EX1\\SG1\\DB1\" CmdIndex=\"2\" SgName=\"\" />"},
      {[] { return new CreateMailBoxStoreDB(u"EX1\\SG1", u"New DB", u""); },
       "<CommandRequest CmdIndex=\"3\" SgName=\"EX1\\SG1\" MdbName=\"New DB\" DefaultPdb=\"\" />"},
      {[] { return new ConnectWrapperSG(u"EX1\\SG1"); }, "<CommandRequest CmdIndex=\"4\" SgName=\"EX1\\SG1\" />"},
      {[] { return new CreateStoreGroup(u"SG2"); }, "<CommandRequest CmdIndex=\"5\" StoreName=\"SG2\" />"},
      {[] { return new CreateMDB(u"DB2", u"PF1", u"not sent"); },
       "<CommandRequest CmdIndex=\"6\" MdbName=\"DB2\" DefaultPdb=\"PF1\" />"},
      {[] { return new CreatePDB(u"PF2"); }, "<CommandRequest CmdIndex=\"7\" PdbName=\"PF2\" />"},
      {[] { return new CreateMailbox(u"DB1", u"SG1", u"cn=J\u00f6rg", u"J\u00f6rg & \"Co\""); },
       "<CommandRequest MdbName=\"DB1\" CmdIndex=\"8\" SgName=\"SG1\" ADName=\"cn=J\xc3\xb6rg\" "
       "UserDisplayName='J\xc3\xb6rg &amp; &quot;Co&quot;' />"},
      {[] { return new MountMdb(u"DB1", u"SG1", 30); },
       "<CommandRequest MdbName=\"DB1\" CmdIndex=\"9\" SgName=\"SG1\" timeOut=\"30\" />"},
      {[] { return new DisMountMdb(u"DB1", u"", -1); },
       "<CommandRequest MdbName=\"DB1\" CmdIndex=\"10\" SgName=\"\" timeOut=\"-1\" />"},
      {[] { return new MountPdb(u"PF1", u"SG1", 5); },
       "<CommandRequest PdbName=\"PF1\" CmdIndex=\"11\" SgName=\"SG1\" timeOut=\"5\" />"},
      {[] { return new GrantImperson(u"backup"); }, "<CommandRequest CmdIndex=\"12\" UserName=\"backup\" />"},
  };
  for (const TextCase& c : cases) {
    std::unique_ptr<AffairBase> request(c.make());
    EXPECT_EQ(kDeclaration + c.element, request->RequestText());
  }
}

// Requests through the process's pipe client and a tool told how to answer.
class RequestReplyTest : public ::testing::Test {
 protected:
  // Takes the client away after each test, so that the next StartTool makes a new one under its
  // own fault text.
  void TearDown() override { DestroyPipeClientHolder(GetPipeClientHolder()); }
  void StartTool(const char* fault) {
    ::setenv("VQ_PSHTOOL_FAULT", fault, 1);
    // The fault text is in the environment before the client is made; a client already in the
    // holder is kept.
    PipeClientHolder* holder = GetPipeClientHolder();
    if (holder->client == nullptr) GetPowerShellPipeClient(holder);
    ASSERT_NE(nullptr, holder->client);
  }
  PipeTestFolder folder_;
};

TEST_F(RequestReplyTest, RepliesShorterThanTheirCountsAreRefused) {
  StartTool("huge:10@1,huge:12@2,short@3,huge:9@4");
  DWORD counts[3] = {9, 9, 9};
  const BYTE* records = nullptr;
  DWORD size = 99;
  Connect2Exchage tooShort(u"EX1", u"adm", u"pw", true, true, true);
  EXPECT_EQ(kRequestReplyShorterThanCounts,
            tooShort.ReadConnectReply(&records, &size, &counts[0], &counts[1], &counts[2]));

  Connect2Exchage countsOnly(u"EX1", u"adm", u"pw", true, true, true);
  ASSERT_EQ(kRequestOk, countsOnly.ReadConnectReply(&records, &size, &counts[0], &counts[1], &counts[2]));
  EXPECT_EQ(0x68686868u, counts[0]);
  EXPECT_EQ(0x68686868u, counts[2]);
  EXPECT_EQ(0u, size);

  CreateMailbox mailbox(u"DB1", u"SG1", u"cn=a", u"a");
  const BYTE* payload = nullptr;
  EXPECT_EQ(kRequestReplyTooShort, mailbox.SendRequest(&payload, &size));

  ConnectWrapperSG group(u"SG1");
  ASSERT_EQ(kRequestOk, group.ReadReplyHeader2(&records, &size, &counts[0], &counts[1]));
  EXPECT_EQ(1u, size);
  EXPECT_EQ('h', records[0]);
}

TEST_F(RequestReplyTest, NoReplyAndNoClientAreTheirOwnFailures) {
  StartTool("die@1");
  MountMdb mount(u"DB1", u"SG1", 30);
  const BYTE* payload = nullptr;
  DWORD size = 0;
  EXPECT_EQ(kRequestNoReply, mount.SendRequest(&payload, &size));  // the tool died: no reply

  // TearDown destroys the holder again, so a second call must do no harm.
  DestroyPipeClientHolder(GetPipeClientHolder());
  // The same request object is sent again; without a client the failure differs from that of a
  // tool that died.
  EXPECT_EQ(kRequestExchangeFailed, mount.SendRequest(&payload, &size));
}

}  // namespace
