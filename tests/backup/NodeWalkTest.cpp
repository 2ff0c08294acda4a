// The node walk inside a whole task in this process, over a copy of the
// bundled lab whose mail store is told to fail: reports of failed items,
// the failures that do and do not end a level, the cancel at the message
// and sub-folder loops, and message contents against the .msg files the
// mail layer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ExchangeBackup/BackupCommonData.h"
#include "ExchangeBackup/MailAccess/IMapiBuffer.h"
#include "ExchangeBackup/MailAccess/MapiExchange.h"
#include "ExchangeBackup/MailAccess/MapiMailBox.h"
#include "ExchangeBackup/MailAccess/MapiMailFolder.h"
#include "ExchangeBackup/MailAccess/MapiMailMessage.h"
#include "ExchangeBackup/MessageID.h"
#include "ExchangeBackup/SingletonT.h"
#include "ExchangeBackup/VQBackup.h"
#include "Platform/Lab/CurrentLab.h"
#include "Platform/Mapi/MapiCallLog.h"
#include "Platform/Win32/FileFaults.h"
#include "Platform/Win32/ServiceControl.h"
#include "Platform/Win32/WideText.h"
#include "Tools/hostblocks/CommandBlockBuilder.h"
#include "Tools/hostblocks/FilterBlockBuilder.h"
#include "tests/flow/FlowTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;

const HRESULT kCallFailed = static_cast<HRESULT>(0x80004005);

// The host of the tests: records step texts and cancels at the first one
// that holds a given text.
struct CancellingHost {
  HostRecorder recorder;
  std::string cancelAt;
  bool cancelled = false;
  // A command run once, at the first step text that holds runAt.
  std::string runAt;
  std::string command;
  ProgramRun ran;
  static DWORD Callback(const void* request, DWORD size, void* reply, DWORD replySize, void* context) {
    auto* self = static_cast<CancellingHost*>(context);
    const DWORD r = HostRecorder::Callback(request, size, reply, replySize, &self->recorder);
    if (!self->runAt.empty() && !self->recorder.steps.empty() &&
        VqWideToUtf8(self->recorder.steps.back()).find(self->runAt) != std::string::npos) {
      self->runAt.clear();
      self->ran = RunProgram(self->command);
    }
    if (!self->cancelAt.empty() && !self->cancelled && !self->recorder.steps.empty() &&
        VqWideToUtf8(self->recorder.steps.back()).find(self->cancelAt) != std::string::npos) {
      self->cancelled = true;
      CSingletonT<CBackupCommonData>::Instance().SetCancel();
    }
    return r;
  }
};

class NodeWalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lab_ = new vqtest::TestFolder("vqwalk");
    vqtest::CopyBundledLab(lab_->path() + "/lab");
    setenv("VQ_LAB", (lab_->path() + "/lab").c_str(), 1);
    setenv("VQ_LAB_STATE", (lab_->path() + "/lab.state").c_str(), 1);
    setenv("VQ_LAB_SERVER", "EX2010", 1);
  }
  static void TearDownTestSuite() {
    vq::lab::CurrentLab::Set(nullptr);
    unsetenv("VQ_LAB");
    unsetenv("VQ_LAB_STATE");
    unsetenv("VQ_LAB_SERVER");
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    vq::svc::ServiceEntry store;
    store.name = u"MSExchangeIS";
    vq::svc::SetServiceTable({store});
    vq::mapi::ClearFaults();
    block_.SetTaskId(kTaskId);
    block_.SetTaskName(u"Walk");
    block_.SetTaskOrigin(14);
    block_.SetImagePath(VqUtf8ToWide(images_.Slashed()));
    block_.SetCompression(1);
    CFilterBlockBuilder filter;
    filter.AddPath(u"*");
    filter_ = filter.Build();
  }
  void TearDown() override {
    vq::mapi::ClearFaults();
    vq::svc::ResetServiceTable();
  }

  vq::ErrorCode Run(uint8_t type = 0) {
    // The task rewrites the image path of its block in place.
    block_.SetImagePath(VqUtf8ToWide(images_.Slashed()));
    block_.SetBackupType(type);
    CVQBackup backup(10);
    EXPECT_EQ(backup.SetCallBack(&CancellingHost::Callback, &host_), 0u);
    EXPECT_EQ(backup.AddFilter(filter_.data()), 0u);
    return backup.Run(block_.Data(), static_cast<DWORD>(block_.Size()));
  }

  // The kind of the code of a user-log line ("code=0x%08X").
  uint32_t KindOfLine(const std::string& line) {
    const size_t at = line.find("code=0x");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(line.substr(at + 7, 8), nullptr, 16)) & 0xFFF;
  }

  // The user-log failure lines.
  std::vector<std::string> Failures() const {
    std::vector<std::string> lines;
    for (const std::string& line : logs_.UserLines())
      if (line.find("\tFailure\t") != std::string::npos) lines.push_back(line);
    return lines;
  }

  // The volume files of the folder whose last 128 bytes equal their header.
  size_t FinishedVolumes() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(images_.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() >= 256 && bytes.compare(0, 128, bytes, bytes.size() - 128, 128) == 0) ++n;
    }
    return n;
  }

  size_t Volumes() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(images_.path())) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  std::string LastVolume() const {
    fs::path last;
    for (const auto& entry : fs::directory_iterator(images_.path()))
      if (last.empty() || entry.last_write_time() >= fs::last_write_time(last)) last = entry.path();
    return last.string();
  }

  static constexpr uint8_t kTaskId[16] = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  static vqtest::TestFolder* lab_;
  LogCapture logs_;
  vqtest::TestFolder images_;
  CCommandBlockBuilder block_;
  std::vector<uint8_t> filter_;
  CancellingHost host_;
};

vqtest::TestFolder* NodeWalkTest::lab_ = nullptr;

// Messages are saved in walk order: Carol Chen's Inbox holds two, newest
// first, then Inbox\Travel\2024 one. A save that fails is tried once more
// through a file, each with a second copy: four failed copies fail one message.
TEST_F(NodeWalkTest, CancelInTheMessageAndTheSubFolderLoops) {
  struct Case {
    int skip;  // the content save that fails, in walk order
    const char* level;
  } cases[] = {{0, "message loop"}, {1, "sub-folder loop"}, {5, "last message, after every loop's test"}};
  for (const Case& c : cases) {
    host_ = CancellingHost();
    host_.cancelAt = "Failed to backup Mail:";
    vq::mapi::FaultScope fault("IMessage::CopyTo", kCallFailed, c.skip, 4);
    const vq::ErrorCode r = Run();
    EXPECT_TRUE(host_.cancelled) << c.level;
    EXPECT_EQ(vq::ErrorKind(r), vq::kErrCancelled) << c.level;
    // No finished image is left to be taken for a backup.
    EXPECT_EQ(FinishedVolumes(), 0u) << c.level;
  }
}

// A backup that does not finish removes the volumes it began; what a killed
// one left is removed by the next backup of the task, and is never its base.
TEST_F(NodeWalkTest, AnUnfinishedBackupLeavesNoVolumeAndIsNoBase) {
  host_.cancelAt = "Backuping Mailbox: Eve";  // the last mailbox, after blocks were written
  EXPECT_EQ(vq::ErrorKind(Run()), vq::kErrCancelled);
  EXPECT_EQ(Volumes(), 0u);
  host_ = CancellingHost();
  EXPECT_EQ(Run(1), 0u);  // the incremental falls back to a full backup
  EXPECT_EQ(Volumes(), 1u);
  EXPECT_EQ(FinishedVolumes(), 1u);

  // The destination fills up during the next full backup.
  const size_t before = Volumes();
  vqtest::InjectDiskFullAfter(6000, images_.path());
  block_.SetUnattended(true);
  EXPECT_NE(Run(), 0u);
  vqtest::ClearFileFaults();
  EXPECT_EQ(Volumes(), before);
  EXPECT_EQ(FinishedVolumes(), before);

  // A first full killed part way: its volume's header is there, its end is not.
  for (const auto& entry : fs::directory_iterator(images_.path())) fs::remove(entry.path());
  ASSERT_EQ(Run(), 0u);
  const std::string volume = LastVolume();
  fs::resize_file(volume, 8192);
  EXPECT_EQ(Run(1), 0u);
  EXPECT_EQ(Volumes(), 1u);
  EXPECT_EQ(FinishedVolumes(), 1u);
}

// A second backup into the image folder that a backup is writing is refused
// at once; the first completes, and the folder is free again after it.
TEST_F(NodeWalkTest, ASecondBackupIntoABusyImageFolderIsRefused) {
  const std::string second = "./vqhost --task-name Walk --image '" + images_.Slashed() + "' --quiet < /dev/null 2>&1";
  host_.runAt = "Backuping Mailbox: Carol";
  host_.command = second;
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(host_.ran.status, 255) << host_.ran.output;
  EXPECT_NE(host_.ran.output.find("The image folder " + images_.Slashed() + " is in use by another backup."),
            std::string::npos)
      << host_.ran.output;
  EXPECT_EQ(Volumes(), 1u);
  EXPECT_EQ(FinishedVolumes(), 1u);
  const ProgramRun after = RunProgram(second);
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_EQ(FinishedVolumes(), 2u);
}

// Every file and folder below root, by its path relative to it, with the
// size and a hash of each file's bytes.
std::map<std::string, std::string> TreeBelow(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    std::string bytes;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    tree[fs::relative(entry.path(), root).string()] =
        std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
  }
  return tree;
}

// In an incremental backup a mailbox that cannot be opened, and a folder
// that cannot be read, keep their content from the base: the newest backup
// still restores them, and each is reported.
TEST_F(NodeWalkTest, WhatCannotBeReadInAnIncrementalIsKeptFromTheBase) {
  const std::string eve = lab_->path() + "/lab/mail/eve/Inbox/0001.eml";
  auto changeEve = [&]() {
    std::ofstream(eve, std::ios::binary | std::ios::app) << "\r\nOne more line.\r\n";
    vq::lab::CurrentLab::Set(nullptr);  // read again by the next task
  };
  auto carolOf = [&](const std::string& name) {
    vqtest::TestFolder out(name.c_str());
    const ProgramRun extract =
        RunProgram("./vqimage extract '" + LastVolume() + "' '" + out.path() + "' < /dev/null 2>&1");
    EXPECT_EQ(extract.status, 0) << extract.output;
    return TreeBelow(out.path() + "/EX2010/DB01/Carol Chen");
  };
  ASSERT_EQ(Run(), 0u);
  const std::map<std::string, std::string> full = carolOf("vqwalkfull");
  ASSERT_GE(full.size(), 4u);

  struct Case {
    const char* call;  // the mail store's call that fails
    int count;
    const char* report;
  } cases[] = {
      {"IExchangeManageStore::CreateStoreEntryID", 2, "Failed to backup Mailbox:Carol Chen."},  // her logon
      {"IMAPIFolder::OpenEntry", 1, "Failed to backup Folder:Carol Chen\\0."},                  // her first folder
  };
  for (const Case& c : cases) {
    changeEve();  // so that the incremental has something to write
    {
      vq::mapi::FaultScope fault(c.call, kCallFailed, 0, c.count);
      EXPECT_EQ(vq::ErrorKind(Run(1)), vq::kErrCompletedWithFailures) << c.call;
    }
    const std::vector<std::string> failures = Failures();
    EXPECT_TRUE(!failures.empty() && failures.back().find(c.report) != std::string::npos)
        << c.call << " " << ::testing::PrintToString(failures);
    EXPECT_EQ(carolOf("vqwalkincr"), full) << c.call;
  }
}

TEST_F(NodeWalkTest, AMessageWhoseContentFailsIsReportedAndLeftOut) {
  vq::ErrorCode r;
  {
    vq::mapi::FaultScope fault("IMessage::CopyTo", kCallFailed, 0, 4);
    r = Run();
  }
  // Its siblings and the other mailboxes are backed up.
  EXPECT_EQ(vq::ErrorKind(r), vq::kErrCompletedWithFailures);
  const std::vector<std::string> failures = Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("Failed to backup Mail:"), std::string::npos) << failures[0];
  EXPECT_EQ(KindOfLine(failures[0]), 0x404u) << failures[0];
  const ProgramRun list = RunProgram("./vqimage list '" + LastVolume() + "' < /dev/null 2>&1");
  size_t inInbox = 0;
  // The Inbox holds only the message that was saved.
  const size_t at = list.output.find("9 \"Inbox\"");
  ASSERT_NE(at, std::string::npos) << list.output;
  const size_t end = list.output.find("9 \"Travel\"", at);
  for (size_t p = list.output.find("10 \"", at); p != std::string::npos && p < end;
       p = list.output.find("10 \"", p + 1))
    ++inInbox;
  EXPECT_EQ(inInbox, 1u) << list.output;

  // The next incremental backup reads it again in full, as a new message.
  const vq::ErrorCode again = Run(1);
  EXPECT_EQ(again, 0u);
  const ProgramRun after = RunProgram("./vqimage list '" + LastVolume() + "' < /dev/null 2>&1");
  const size_t at2 = after.output.find("9 \"Inbox\"");
  const size_t end2 = after.output.find("9 \"Travel\"", at2);
  size_t now = 0;
  for (size_t p = after.output.find("10 \"", at2); p != std::string::npos && p < end2;
       p = after.output.find("10 \"", p + 1))
    ++now;
  EXPECT_EQ(now, 2u) << after.output;
}

TEST_F(NodeWalkTest, MailboxesThatCannotBeOpenedFailTheirDatabaseOnlyWhenNoneCompleted) {
  {
    // The first mailbox's logon fails; the others complete.
    vq::mapi::FaultScope fault("IExchangeManageStore::CreateStoreEntryID", kCallFailed, 0, 2);
    EXPECT_EQ(vq::ErrorKind(Run()), vq::kErrCompletedWithFailures);
  }
  std::vector<std::string> failures = Failures();
  ASSERT_GE(failures.size(), 1u);
  EXPECT_NE(failures[0].find("Failed to backup Mailbox:Carol Chen."), std::string::npos) << failures[0];
  EXPECT_EQ(KindOfLine(failures[0]), 0x624u) << failures[0];

  // None can be opened: the database, and with it the task, fails.
  vq::mapi::FaultScope fault("IExchangeManageStore::CreateStoreEntryID", kCallFailed);
  EXPECT_EQ(vq::ErrorKind(Run()), 0x624u);
}

// An attended task tells of the connection and of each database and
// mailbox as it begins; an unattended one sends no step texts at all.
TEST_F(NodeWalkTest, StepTextsOfTheConnectionAndTheLevels) {
  ASSERT_EQ(Run(), 0u);
  const std::vector<std::string> steps = host_.recorder.StepLines();
  const std::vector<std::string> expected = {"Connecting to Exchange Server...", "Backuping Mail Store: DB01...",
                                             "Backuping Mailbox: Carol Chen...", "Backuping Mailbox: Eve Evans..."};
  size_t at = 0;
  for (const std::string& step : steps)
    if (at < expected.size() && step == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << ::testing::PrintToString(steps);

  host_ = CancellingHost();
  block_.SetUnattended(true);
  EXPECT_EQ(Run(), 0u);
  EXPECT_TRUE(host_.recorder.steps.empty()) << ::testing::PrintToString(host_.recorder.StepLines());
}

// Each message's content in the image is the .msg file the mail layer makes
// for it.
TEST_F(NodeWalkTest, MessageContentsAreTheMailLayersMsgFiles) {
  ASSERT_EQ(Run(), 0u);
  vqtest::TestFolder out("vqwalkout");
  const ProgramRun extract =
      RunProgram("./vqimage extract '" + LastVolume() + "' '" + out.path() + "' < /dev/null 2>&1");
  ASSERT_EQ(extract.status, 0) << extract.output;

  MapiExchange holder;
  ASSERT_TRUE(holder.Create());
  holder.SetExchangeVersion(u"Version 14.3 (Build 123.4)", 15, 1);
  size_t compared = 0;
  std::function<void(MapiMailFolder*, const std::string&)> walk = [&](MapiMailFolder* folder, const std::string& dir) {
    const std::string here = dir + "/" + VqWideToUtf8(folder->name);
    for (int i = 0; i < folder->GetMailMessageCount(); ++i) {
      MapiMailMessage* message = nullptr;
      ASSERT_EQ(folder->GetMailMessage(i, &message), 0);
      const uint64_t id = MessageIdentity(folder->name.c_str(), message->submitTime, message->deliveryTime,
                                          message->from.c_str(), message->to.c_str(), message->subject.c_str());
      IMapiBuffer* buffer = nullptr;
      ASSERT_EQ(message->SaveMessage(&buffer), 0);
      uint64_t size = 0;
      ASSERT_EQ(buffer->GetSize(&size), 0);
      std::string bytes(static_cast<size_t>(size), '\0');
      uint32_t got = 0;
      ASSERT_EQ(buffer->ReadAt(0, bytes.data(), static_cast<uint32_t>(size), &got), 0);
      buffer->ReleaseRef();
      std::ifstream in(here + "/" + std::to_string(id) + ".msg", std::ios::binary);
      const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(stored.size(), bytes.size()) << here << " " << id;
      EXPECT_TRUE(stored == bytes) << here << " " << id;
      ++compared;
    }
    for (int i = 0; i < folder->GetSubFolderCount(); ++i) {
      MapiMailFolder* sub = nullptr;
      ASSERT_EQ(folder->GetSubFolderItem(i, &sub), 0);
      walk(sub, here);
    }
  };
  for (const char16_t* name : {u"Carol Chen", u"D\u00e1vid Kov\u00e1cs", u"Eve Evans"}) {
    ASSERT_GE(holder.InitializeJust1MailBox(name, u"EX2010"), 0);
    MapiMailBox* mailbox = nullptr;
    ASSERT_EQ(holder.GetMailBox(name, &mailbox), 0);
    ASSERT_NE(mailbox, nullptr);
    for (int i = 0; i < mailbox->GetFolderCount(); ++i) {
      MapiMailFolder* folder = nullptr;
      ASSERT_EQ(mailbox->GetFolderItem(i, &folder), 0);
      walk(folder, out.path() + "/EX2010/DB01/" + VqWideToUtf8(name));
    }
    holder.UnInitialize();
  }
  EXPECT_EQ(compared, 6u);
}

// Two messages of one folder that share an identity are named by it and
// each copy's own key; the only message of a folder by its identity alone.
TEST_F(NodeWalkTest, SharedIdentitiesAreNamedApartAndAFolderOfOneByItsIdentity) {
  vqtest::TestFolder lab("vqwalkshared");
  vqtest::CopyBundledLab(lab.path() + "/lab");
  const std::string travel = lab.path() + "/lab/mail/carol/Inbox/Travel/2024";
  fs::copy_file(travel + "/0001.eml", travel + "/0002.eml");
  struct LabSwitch {
    explicit LabSwitch(const std::string& root) {
      setenv("VQ_LAB", (root + "/lab").c_str(), 1);
      setenv("VQ_LAB_STATE", (root + "/lab.state").c_str(), 1);
      vq::lab::CurrentLab::Set(nullptr);
    }
    ~LabSwitch() {
      setenv("VQ_LAB", (lab_->path() + "/lab").c_str(), 1);
      setenv("VQ_LAB_STATE", (lab_->path() + "/lab.state").c_str(), 1);
      vq::lab::CurrentLab::Set(nullptr);
    }
  } use(lab.path());
  ASSERT_EQ(Run(), 0u);
  vqtest::TestFolder out("vqwalksharedout");
  const ProgramRun extract =
      RunProgram("./vqimage extract '" + LastVolume() + "' '" + out.path() + "' < /dev/null 2>&1");
  ASSERT_EQ(extract.status, 0) << extract.output;

  // The names of a folder's messages, split at '_' into identity and key.
  auto names = [&](const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : fs::directory_iterator(out.path() + "/EX2010/DB01/Carol Chen/" + folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().stem().string();
      const size_t bar = name.find('_');
      found.emplace_back(name.substr(0, bar), bar == std::string::npos ? "" : name.substr(bar + 1));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto pair = names("Inbox/Travel/2024");
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].first, pair[1].first);
  EXPECT_NE(pair[0].second, "");
  EXPECT_NE(pair[1].second, "");
  EXPECT_NE(pair[0].second, pair[1].second);
  const auto alone = names("Sent Items");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].second, "") << alone[0].first;
}

}  // namespace
