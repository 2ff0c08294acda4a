// Reading the runner's replies, cutting shell command lines, and names with
// quotes reaching the lab's shell as one intact argument.
#include <gtest/gtest.h>

#include "ExchangeBackup/ExchangeAdmin/CCDOExMDBProc.h"
#include "ExchangeBackup/ExchangeAdmin/RunnerReply.h"
#include "Platform/Admin/LabShell.h"
#include "Platform/Admin/ShellCommandLine.h"
#include "Platform/Admin/ShellRunner.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Lab/CurrentLab.h"
#include "tests/exchangeadmin/AdminLab.h"

using namespace CDOEXProc;

TEST(RunnerReplyTest, ScanTable) {
  // A record counts only once its <-> line is reached, and a line splits at its first colon, so a
  // path or value may contain more of them. Keys match in any case, but blanks next to the colon
  // are not trimmed.
  struct Case {
    const char* what;
    const char16_t* reply;
    size_t records;
    const char16_t* name;  // Name of the first record
    const char16_t* path;  // DataPath of the first record
  } cases[] = {
      {"no record end", u"Name:EX\r\nDataPath:C:\\x\r\n", 0, u"", u""},
      {"runs of line breaks", u"\r\n\r\n\nName:EX\r\r\n\nDataPath:D\r\n<->", 1, u"EX", u"D"},
      {"key case", u"NAME:EX\r\ndatapath:D\r\n<->", 1, u"EX", u"D"},
      {"first key wins", u"Name:first\r\nName:second\r\n<->", 1, u"first", u""},
      {"colon inside value", u"DataPath:C:\\Program Files\\Exchange\r\nName:a:b\r\n<->", 1, u"a:b",
       u"C:\\Program Files\\Exchange"},
      {"blanks around the colon are part of key and value", u"Name : EX\r\n<->", 1, u"", u""},
      {"line without colon", u"garbage\r\nName:EX\r\n<->", 1, u"EX", u""},
      {"text after the last end is no record", u"Name:A\r\n<->\r\nName:B\r\n", 1, u"A", u""},
      {"two records", u"Name:A\r\n<->\r\nName:B\r\n<->\r\n", 2, u"A", u""},
      {"empty value counts as not yet set", u"Name:\r\nName:late\r\n<->", 1, u"late", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::u16string_view> records = ReplyRecords(c.reply);
    EXPECT_EQ(records.size(), c.records);
    std::u16string_view first;
    EXPECT_EQ(FirstReplyRecord(c.reply, &first), c.records > 0);
    std::u16string name, path;
    // ScanRecord fills a target only while it is still empty, which is why the first non-empty
    // value wins. Without a record it is not called, and both strings stay empty as the table
    // expects.
    if (c.records > 0) ScanRecord(first, {{u"Name", &name}, {u"DataPath", &path}});
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(path, c.path);
  }
}

TEST(ShellCommandLineTest, CutsArgumentsAsTheShellDoes) {
  using vq::admin::ParseShellLine;
  using vq::admin::ShellArgument;
  using vq::admin::ShellCommand;
  std::vector<ShellCommand> pipeline;
  std::u16string error;
  ASSERT_TRUE(ParseShellLine(u"Mount-Database -identity 'O''Brien’’s DB'", &pipeline, &error));
  ASSERT_EQ(pipeline.size(), 1u);
  EXPECT_EQ(pipeline[0].Find(u"Identity")->text, u"O'Brien’s DB");

  ASSERT_TRUE(
      ParseShellLine(u"New-ManagementRoleAssignment -Name:Quenfield_u -Role:ApplicationImpersonation -User: \"u\"",
                     &pipeline, &error));
  EXPECT_EQ(pipeline[0].Find(u"name")->text, u"Quenfield_u");
  EXPECT_EQ(pipeline[0].Find(u"User")->text, u"u");

  ASSERT_TRUE(ParseShellLine(u"Get-Mailbox -Database 'DB' -ResultSize Unlimited | Select-Object Identity,IsValid",
                             &pipeline, &error));
  ASSERT_EQ(pipeline.size(), 2u);
  EXPECT_EQ(pipeline[0].Find(u"ResultSize")->text, u"Unlimited");
  EXPECT_EQ(pipeline[1].positional[0].items, (std::vector<std::u16string>{u"Identity", u"IsValid"}));

  ASSERT_TRUE(ParseShellLine(u"disMount-Database -identity 'x' -Confirm:$false", &pipeline, &error));
  EXPECT_TRUE(pipeline[0].Has(u"confirm"));
  EXPECT_FALSE(pipeline[0].IsTrue(u"Confirm"));
  ASSERT_TRUE(ParseShellLine(u"get-mailboxdatabase -identity 'x' -status", &pipeline, &error));
  EXPECT_TRUE(pipeline[0].IsTrue(u"status"));

  // Text glued to a closing quote stays in the argument.
  ASSERT_TRUE(ParseShellLine(u"Resume-MailboxdatabaseCopy -identity 'DB\\S'-Confirm:$false", &pipeline, &error));
  EXPECT_EQ(pipeline[0].Find(u"identity")->text, u"DB\\S-Confirm:$false");
  EXPECT_FALSE(pipeline[0].Has(u"Confirm"));

  for (const char16_t* broken : {u"Mount-Database -identity 'open", u"a | | b", u"x {never closed", u""}) {
    EXPECT_FALSE(ParseShellLine(broken, &pipeline, &error)) << VqWideToUtf8(broken);
    EXPECT_FALSE(error.empty());
  }
  // A double-quoted argument may not expand anything.
  EXPECT_FALSE(ParseShellLine(u"x -User: \"$(evil)\"", &pipeline, &error));
}

TEST(RunnerReplyTest, QuotedNamesReachTheShellWhole) {
  // The name holds a straight and a curly quote, and the database starts dismounted so that Mount
  // has a visible effect.
  nlohmann::json lab = nlohmann::json::parse(R"json({
    "organisation": {"name": "Org", "domain": "lab.local"},
    "servers": [{"name": "EX14", "version": "Version 14.3 (Build 123.4)",
                 "databases": [{"kind": "mailbox", "name": "O'Brien’s DB", "mounted": false}]}]})json");
  AdminLab scope(lab, "EX14");
  vq::com::ComApartment apartment;
  vq::com::ComPtr<IPowerShellRunner> runner;
  ASSERT_EQ(CoCreateInstance(CLSID_PowerShellRunner, nullptr, CLSCTX_ALL, IID_IPowerShellRunner, runner.OutVoid()),
            S_OK);
  // The object is reference counted: it is given up through Release at the end, not with delete,
  // and the 0 returned there shows that no reference is left over.
  CCDOExMDBProc* database = new CCDOExMDBProc(static_cast<CCDOExManager*>(nullptr), runner.Get());
  database->SetIdentity(u"O'Brien’s DB");
  // Starts at -1, which is neither expected state, so a call that leaves it unset is noticed. A
  // dismounted database reports 1, a mounted one 0.
  int32_t state = -1;
  ASSERT_TRUE(database->GetStatus(&state));
  EXPECT_EQ(state, 1);
  EXPECT_TRUE(database->Mount(0));
  ASSERT_TRUE(database->GetStatus(&state));
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(database->SetAllowFileRestore(false));
  std::vector<std::u16string> transcript = vq::admin::ShellRunnerControl::Transcript();
  // Each of the four calls above sends one shell line, so index 1 is the mount and index 3 the
  // file restore setting; the status queries take 0 and 2.
  ASSERT_EQ(transcript.size(), 4u);
  EXPECT_EQ(transcript[1], u"Mount-Database -identity 'O''Brien’’s DB'");
  EXPECT_EQ(transcript[3], u"Set-MailboxDatabase 'O''Brien’’s DB' -AllowFileRestore $false");
  // The change is the lab's: a fresh load sees it.
  vq::lab::CurrentLab::Set(nullptr);
  auto fresh = vq::lab::CurrentLab::Get();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->IsMounted(*fresh->FindDatabase(u"O'Brien’s DB")));
  EXPECT_EQ(database->Release(), 0);
}

TEST(ShellCommandLineTest, AnyLineIsCutOrRefusedSafely) {
  const char16_t alphabet[] = u"ab -:'’\"“|{}$,\\ \t";
  // A fixed seed makes every run produce the same lines, so a failure can be repeated.
  uint32_t seed = 12345;
  std::vector<vq::admin::ShellCommand> pipeline;
  std::u16string error;
  for (int round = 0; round < 3000; ++round) {
    std::u16string line;
    int length = round % 23;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Uses the upper bits because the low bits of such a generator repeat quickly. The -1 leaves
      // out the literal's terminating zero.
      line.push_back(alphabet[(seed >> 16) % (sizeof(alphabet) / sizeof(alphabet[0]) - 1)]);
    }
    bool ok = vq::admin::ParseShellLine(line, &pipeline, &error);
    // The error string is shared by all rounds, so a successful parse must also clear what an
    // earlier failure left in it.
    EXPECT_EQ(ok, error.empty());
    if (ok) {
      EXPECT_FALSE(pipeline.empty());
    }
    std::vector<std::u16string_view> records = ReplyRecords(line);
    std::u16string key;
    for (std::u16string_view record : records) ScanRecord(record, {{u"a", &key}});
  }
}

// Select-Object keeps the named fields in the order named, whatever their
// case, each as often as it is named, and a name no field has as empty.
TEST(LabShellTest, SelectObjectKeepsTheNamedFieldsInTheOrderNamed) {
  AdminLab scope("EX2010");
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  ASSERT_TRUE(lab);
  const vq::lab::Mailbox* mailbox = nullptr;
  for (const vq::lab::Mailbox* m : lab->Mailboxes())
    if (!m->disconnected && !mailbox) mailbox = m;
  ASSERT_NE(mailbox, nullptr);
  vq::admin::LabShell shell(lab.get());
  std::vector<vq::admin::ShellRecord> whole;
  std::u16string error;
  const std::u16string get = u"Get-Mailbox -Identity '" + mailbox->identity + u"'";
  ASSERT_TRUE(shell.Run(get, &whole, &error)) << VqWideToUtf8(error);
  ASSERT_EQ(whole.size(), 1u);
  auto valueOf = [&whole](const std::u16string& name) {
    for (const auto& field : whole[0].fields)
      if (VqWcsICmp(field.first.c_str(), name.c_str()) == 0) return field.second;
    return std::u16string();
  };
  ASSERT_FALSE(valueOf(u"Alias").empty());
  struct Case {
    const char16_t* select;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"Alias", {u"Alias"}},
      {u"Guid,Alias,DisplayName", {u"Guid", u"Alias", u"DisplayName"}},
      {u"Alias,alias,ALIAS", {u"Alias", u"alias", u"ALIAS"}},
      {u"Nowhere,Alias,Nowhere", {u"Nowhere", u"Alias", u"Nowhere"}},
      {u"IsValid,Guid,IsValid,Alias", {u"IsValid", u"Guid", u"IsValid", u"Alias"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VqWideToUtf8(c.select));
    std::vector<vq::admin::ShellRecord> records;
    ASSERT_TRUE(shell.Run(get + u" | Select-Object " + c.select, &records, &error));
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].fields.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(records[0].fields[i].first, c.names[i]);
      EXPECT_EQ(records[0].fields[i].second, valueOf(c.names[i])) << VqWideToUtf8(c.names[i]);
    }
  }
}

// A mailbox connected to another database is listed there, with that
// database, whatever fields are selected.
TEST(LabShellTest, AConnectedMailboxIsListedWithTheDatabaseItWasConnectedTo) {
  nlohmann::json definition = nlohmann::json::parse(R"json({
    "organisation": {"name": "Org", "domain": "lab.local"},
    "servers": [{"name": "EX14", "version": "Version 14.3 (Build 1.0)",
                 "databases": [{"kind": "mailbox", "name": "DBA",
                                "mailboxes": [{"alias": "gone", "displayName": "Gone Gary", "disconnected": true}]},
                               {"kind": "mailbox", "name": "DBB",
                                "mailboxes": [{"alias": "here", "displayName": "Here Hanna"}]}]}]})json");
  AdminLab scope(definition, "EX14");
  std::shared_ptr<vq::lab::Lab> lab = vq::lab::CurrentLab::Get();
  ASSERT_TRUE(lab);
  vq::admin::LabShell shell(lab.get());
  std::vector<vq::admin::ShellRecord> records;
  std::u16string error;
  ASSERT_TRUE(shell.Run(u"Connect-Mailbox -Identity 'gone' -Database 'DBB' -Confirm:$false", &records, &error))
      << VqWideToUtf8(error);
  struct Case {
    const char16_t* select;
    std::vector<std::pair<std::u16string, std::u16string>> gary;
  } cases[] = {
      {u" | Select-Object Alias,Database", {{u"Alias", u"gone"}, {u"Database", u"DBB"}}},
      {u" | Select-Object database,Alias", {{u"database", u"DBB"}, {u"Alias", u"gone"}}},
      {u" | Select-Object Alias", {{u"Alias", u"gone"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VqWideToUtf8(c.select));
    ASSERT_TRUE(shell.Run(std::u16string(u"Get-Mailbox -Database 'DBB'") + c.select, &records, &error))
        << VqWideToUtf8(error);
    ASSERT_EQ(records.size(), 2u);
    bool found = false;
    for (const auto& record : records) found = found || record.fields == c.gary;
    EXPECT_TRUE(found);
  }
  ASSERT_TRUE(shell.Run(u"Get-Mailbox -Database 'DBB'", &records, &error));
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    for (const auto& field : record.fields) {
      if (field.first == u"Database") {
        EXPECT_EQ(field.second, u"DBB");
      }
    }
  }
}
