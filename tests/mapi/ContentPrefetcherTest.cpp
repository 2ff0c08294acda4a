// The content a session makes ahead of its walk: the copies are those made
// directly, the window ahead stays within its limits whatever the folder's
// size, it runs on across small folders in the walk's order and on into the
// next mailboxes' sessions, stopping or dropping a session in the middle of
// a folder or a mailbox leaves nothing running and nothing behind, and the
// workers serve one session after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <thread>

#include "Platform/Com/ComObject.h"
#include "Platform/Mapi/ContentPrefetcher.h"
#include "Platform/Mapi/LabMailStore.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Win32/WideText.h"
#include "tests/lab/MalformedMail.h"
#include "tests/mapi/MapiTestLab.h"
#include "tests/support/LabFolders.h"
#include "tests/support/SourceTree.h"
#include "tests/support/TestFolder.h"

namespace {

using vq::com::ComPtr;
using vq::mapi::ContentPrefetcher;
using vq::mapi::LabMessage;
using vq::mapi::MemoryMessage;
using vq::mapi::SessionWorld;

const char kLabJson[] = R"json({
  "organisation": {"name": "Org", "domain": "t.local"},
  "servers": [{"name": "EX1", "version": "Version 14.3 (Build 123.4)",
               "databases": [{"kind": "mailbox", "name": "DB1",
                              "mailboxes": [{"alias": "a", "displayName": "A"}]}]}]
})json";

// A message with a body, a file and a forwarded message.
const char kWithParts[] =
    "Subject: With parts\r\nFrom: Ann <ann@t.local>\r\nTo: Bob <bob@t.local>\r\n"
    "Date: Tue, 03 Mar 2009 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=XX\r\n\r\n"
    "--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody with \xc3\xbcmlaut, {braces} and \\\r\n"
    "--XX\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
    "Content-Disposition: attachment; filename=data.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgc=\r\n"
    "--XX\r\nContent-Type: message/rfc822\r\n\r\nSubject: Inner\r\nFrom: c@t.local\r\n\r\nInner body\r\n"
    "--XX--\r\n";

std::shared_ptr<vq::lab::Lab> LoadLab(const vqtest::TestFolder& folder, const std::string& labPath = "") {
  vq::lab::Lab::Options options;
  options.statePath = folder.path() + "/state";
  std::unique_ptr<vq::lab::Lab> lab;
  vq::lab::LabStatus status = vq::lab::Lab::Load(labPath.empty() ? folder.path() : labPath, options, &lab);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return std::shared_ptr<vq::lab::Lab>(std::move(lab));
}

// A lab of odd messages in one Inbox: every malformed shape, a message with
// parts, and a file that cannot be read among them.
std::shared_ptr<vq::lab::Lab> OddLab(const vqtest::TestFolder& folder) {
  folder.Write("lab.json", kLabJson);
  int n = 0;
  for (const vqtest::MalformedMail& mail : vqtest::MalformedMails())
    folder.Write("mail/a/Inbox/" + std::to_string(10 + n++) + ".eml", mail.text);
  folder.Write("mail/a/Inbox/13-unreadable.eml", "");
  folder.Write("mail/a/Inbox/15-parts.eml", kWithParts);
  return LoadLab(folder);
}

// A lab of count (at most 90) plain messages of one size in one Inbox.
std::shared_ptr<vq::lab::Lab> PlainLab(const vqtest::TestFolder& folder, int count) {
  folder.Write("lab.json", kLabJson);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "mail/a/Inbox/%04d.eml", i);
    folder.Write(name, vqtest::EmlText("Message " + std::string(name + 13, 4), 10 + i));
  }
  return LoadLab(folder);
}

// A mailbox of small folders, on disk in another order than the walk's
// (which goes by name: "Notes" shows as "Archive").
std::shared_ptr<vq::lab::Lab> SmallFoldersLab(const vqtest::TestFolder& folder) {
  folder.Write("lab.json", kLabJson);
  const char* files[] = {"Inbox/1.eml", "Inbox/Deep/1.eml", "Inbox/Deep/Er/1.eml", "Notes/1.eml",
                         "Notes/2.eml", "Sent/1.eml",       "Zed/Child/1.eml"};
  int minute = 0;
  for (const char* file : files) folder.Write(std::string("mail/a/") + file, vqtest::EmlText(file, ++minute));
  folder.Write("mail/a/Notes/folder.json", R"({"displayName": "Archive"})");
  return LoadLab(folder);
}

// Mailboxes m0..m(count-1) of one database, each with three small folders,
// and one not valid, without a mail folder (which the walk cannot open), after m1.
std::shared_ptr<vq::lab::Lab> ManyMailboxesLab(const vqtest::TestFolder& folder, int count) {
  std::string mailboxes;
  for (int i = 0; i < count; ++i) {
    if (i == 2) mailboxes += R"({"alias": "none", "displayName": "None", "valid": false},)";
    mailboxes += "{\"alias\": \"m" + std::to_string(i) + "\", \"displayName\": \"M" + std::to_string(i) + "\"}";
    if (i + 1 < count) mailboxes += ",";
  }
  folder.Write("lab.json", R"json({
  "organisation": {"name": "Org", "domain": "t.local"},
  "servers": [{"name": "EX1", "version": "Version 14.3 (Build 123.4)",
               "databases": [{"kind": "mailbox", "name": "DB1", "mailboxes": [)json" +
                               mailboxes + "]}]}]}");
  const char* files[] = {"Sent/1.eml", "Inbox/1.eml", "Inbox/2.eml", "Inbox/3.eml", "Inbox/Sub/1.eml", "Sent/2.eml"};
  for (int i = 0; i < count; ++i) {
    int minute = 0;
    for (const char* file : files) {
      const std::string path = "mail/m" + std::to_string(i) + "/" + file;
      // Minutes out of the files' order, so that the walk's newest-first
      // order is not the order on disk.
      folder.Write(path, vqtest::EmlText(path, 10 + (minute++ * 7) % 6));
    }
  }
  return LoadLab(folder);
}

const vq::lab::Folder* FolderAt(const vq::lab::Folder& root, const std::string& path) {
  if (root.relativePath == path) return &root;
  for (const auto& child : root.children)
    if (const vq::lab::Folder* found = FolderAt(*child, path)) return found;
  return nullptr;
}

const vq::lab::Folder& Inbox(const vq::lab::Lab& lab) { return *lab.FindMailbox(u"a")->root->children.front(); }

using vqtest::ForEachFolder;

// The folder's messages in the order its contents table hands them out,
// sorted as the walk sorts them and read in small batches.
std::vector<const vq::lab::Message*> ListAsTheWalk(const std::shared_ptr<SessionWorld>& world,
                                                   const vq::lab::Folder& folder) {
  auto opened = ComPtr<vq::mapi::LabFolder>::Adopt(new vq::mapi::LabFolder(world, &folder));
  ComPtr<IMAPITable> table;
  EXPECT_EQ(opened->GetContentsTable(0, table.Out()), S_OK);
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  SSortOrderSet order = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
  table->SortTable(&order, 0);
  std::vector<const vq::lab::Message*> listed;
  for (;;) {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(2, 0, &rows), S_OK);
    const ULONG count = rows ? rows->cRows : 0;
    for (ULONG i = 0; i < count; ++i) {
      const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
      listed.push_back(world->lab->FindMessage(vq::lab::EntryId(id.lpb, id.lpb + id.cb)));
    }
    FreeProws(rows);
    if (count == 0) break;
  }
  return listed;
}

// The .msg file of a message as the walk saves it: the RTF asked for first.
std::string WalkCopy(const std::shared_ptr<SessionWorld>& world, const vq::lab::Message& message) {
  auto opened = ComPtr<LabMessage>::Adopt(new LabMessage(world, &message));
  SizedSPropTagArray(1, rtf) = {1, {PR_RTF_COMPRESSED}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  opened->GetProps(reinterpret_cast<LPSPropTagArray>(&rtf), 0, &count, &values);
  MAPIFreeBuffer(values);
  return vqtest::MsgBytes(opened.Get());
}

// The .msg file of the message read into itself first (as for a change).
std::string ReadCopy(const std::shared_ptr<SessionWorld>& world, const vq::lab::Message& message) {
  auto opened = ComPtr<LabMessage>::Adopt(new LabMessage(world, &message));
  LPSPropTagArray tags = nullptr;
  opened->GetPropList(0, &tags);
  MAPIFreeBuffer(tags);
  return vqtest::MsgBytes(opened.Get());
}

// Waits until the workers made count messages (the test's timeout ends a
// wait that never does).
void AwaitMadeAhead(const ContentPrefetcher& prefetcher, size_t count) {
  while (prefetcher.figures().madeAhead < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits until the window holds nothing a worker has still to make.
void AwaitSettled(const ContentPrefetcher& prefetcher) {
  while (prefetcher.figures().pending > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The folders of a mailbox in the walk's order: a folder, then its
// subfolders by name.
void WalkOrder(const vq::lab::Folder& folder, std::vector<const vq::lab::Folder*>* order) {
  std::vector<const vq::lab::Folder*> children;
  for (const auto& child : folder.children) children.push_back(child.get());
  std::sort(children.begin(), children.end(), [](auto a, auto b) { return a->displayName < b->displayName; });
  for (const vq::lab::Folder* child : children) {
    order->push_back(child);
    WalkOrder(*child, order);
  }
}

// One session's walk of a mailbox's first firstFolders folders (all by
// default), as the backup's: each folder listed just before its messages are
// copied, each copy checked against one made directly. Every take waits for
// the window to be made, so that what it holds is surely used; seen: the
// figures as the session ends. The number of copies.
size_t WalkMailboxInItsSession(const std::shared_ptr<vq::lab::Lab>& lab, const std::u16string& alias,
                               size_t firstFolders = static_cast<size_t>(-1),
                               ContentPrefetcher::Figures* seen = nullptr) {
  auto world = std::make_shared<SessionWorld>();
  world->lab = lab;
  auto direct = std::make_shared<SessionWorld>();
  direct->lab = lab;
  std::vector<const vq::lab::Folder*> folders;
  WalkOrder(*lab->FindMailbox(alias)->root, &folders);
  size_t copies = 0;
  for (size_t f = 0; f < folders.size() && f < firstFolders; ++f) {
    for (const vq::lab::Message* message : ListAsTheWalk(world, *folders[f])) {
      EXPECT_TRUE(WalkCopy(world, *message) == ReadCopy(direct, *message)) << message->RelativePath();
      ++copies;
      AwaitSettled(world->Prefetcher());
    }
  }
  if (seen) *seen = world->Prefetcher().figures();
  world->StopPrefetcher();
  return copies;
}

std::u16string Subject(MemoryMessage* message) {
  const SPropValue* subject = message ? message->Props().Find(PR_SUBJECT_W) : nullptr;
  return subject ? std::u16string(VqWideView(subject->Value.lpszW)) : u"(none)";
}

TEST(ContentPrefetcher, CopiesMadeAheadAreTheCopiesMadeDirectly) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<vq::lab::Lab>(const vqtest::TestFolder&)> load;
    size_t unreadable;
  };
  const Case cases[] = {
      {"bundled", [](const vqtest::TestFolder& folder) { return LoadLab(folder, vqtest::BundledLabPath()); }, 0},
      {"odd", OddLab, 1},
  };
  for (const Case& tested : cases) {
    SCOPED_TRACE(tested.name);
    vqtest::TestFolder folder;
    std::shared_ptr<vq::lab::Lab> lab = tested.load(folder);
    ASSERT_NE(lab, nullptr);
    auto ahead = std::make_shared<SessionWorld>();
    ahead->lab = lab;
    auto direct = std::make_shared<SessionWorld>();
    direct->lab = lab;
    size_t copies = 0, failed = 0;
    for (const vq::lab::Mailbox* mailbox : lab->Mailboxes()) {
      if (!mailbox->root) continue;
      ForEachFolder(*mailbox->root, [&](const vq::lab::Folder& listedFolder) {
        const std::vector<const vq::lab::Message*> listed = ListAsTheWalk(ahead, listedFolder);
        const size_t madeBefore = ahead->Prefetcher().figures().madeAhead;
        for (size_t i = 0; i < listed.size(); ++i) {
          ASSERT_NE(listed[i], nullptr);
          const std::string made = WalkCopy(ahead, *listed[i]);
          EXPECT_TRUE(made == ReadCopy(direct, *listed[i])) << listed[i]->RelativePath();
          ++copies;
          failed += made.empty();
          // The first two ahead are made before the walk goes on, so that
          // some copies surely come from the window.
          if (i == 0 && listed.size() > 2) AwaitMadeAhead(ahead->Prefetcher(), madeBefore + 2);
        }
      });
    }
    EXPECT_GT(copies, 8u);
    EXPECT_EQ(failed, tested.unreadable);
    EXPECT_GT(ahead->Prefetcher().figures().takenAhead, 0u);
  }
}

TEST(ContentPrefetcher, TheWindowStaysWithinItsLimitsWhateverTheFolderSize) {
  vqtest::TestFolder folder;
  std::shared_ptr<vq::lab::Lab> lab = PlainLab(folder, 60);
  const vq::lab::Folder& inbox = Inbox(*lab);
  const uint64_t size = inbox.messages.front()->size;
  std::vector<size_t> rows(inbox.messages.size());
  std::iota(rows.begin(), rows.end(), 0);
  // Taken in order, then a jump ahead, then back to where the walk left.
  std::vector<size_t> takes;
  for (size_t i = 0; i < 60; ++i) takes.push_back(i < 20 ? i : i < 30 ? i + 30 : i - 10);

  struct Case {
    ContentPrefetcher::Limits limits;
    size_t peakMessages;
  };
  const Case cases[] = {
      {{2, 4, 1ull << 30}, 4},  // bound by the count
      {{3, 64, 3 * size}, 3},   // bound by the bytes
      {{1, 8, 1}, 1},           // one message always
  };
  for (const Case& tested : cases) {
    SCOPED_TRACE(testing::Message() << "messages " << tested.limits.messages << " bytes " << tested.limits.fileBytes);
    ContentPrefetcher prefetcher(lab, tested.limits);
    prefetcher.Listed(prefetcher.NewListing(), inbox, 0, rows);
    for (size_t position : takes) {
      const vq::lab::Message& message = *inbox.messages[position];
      ComPtr<MemoryMessage> made;
      ASSERT_EQ(prefetcher.Take(message, &made), S_OK);
      EXPECT_EQ(Subject(made.Get()), message.subject);
      EXPECT_NE(made->Props().Find(PR_BODY_W), nullptr);
    }
    const ContentPrefetcher::Figures figures = prefetcher.figures();
    EXPECT_EQ(figures.peakMessages, tested.peakMessages);
    EXPECT_LE(figures.peakBytes, std::max(tested.limits.fileBytes, size));
  }
}

TEST(ContentPrefetcher, TheWindowRunsAcrossSmallFoldersInTheWalksOrder) {
  vqtest::TestFolder folder;
  std::shared_ptr<vq::lab::Lab> lab = SmallFoldersLab(folder);
  const vq::lab::Folder& root = *lab->FindMailbox(u"a")->root;
  const std::vector<std::string> walk = {"Notes", "Inbox", "Inbox/Deep", "Inbox/Deep/Er", "Sent", "Zed", "Zed/Child"};
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    size_t dropped;  // at least
  };
  const Case cases[] = {
      {"the walk's order", walk, 0},
      // Notes after Inbox's subfolders: what the window holds past them is
      // let go, and the copies are still the direct ones.
      {"the order on disk", {"Inbox", "Inbox/Deep", "Inbox/Deep/Er", "Notes", "Sent", "Zed", "Zed/Child"}, 1},
  };
  for (const Case& tested : cases) {
    SCOPED_TRACE(tested.name);
    auto world = std::make_shared<SessionWorld>();
    world->lab = lab;
    auto direct = std::make_shared<SessionWorld>();
    direct->lab = lab;
    // Every folder is listed before the walk copies anything, as a mailbox's
    // walk does.
    std::vector<std::vector<const vq::lab::Message*>> listed;
    for (const std::string& path : tested.folders) {
      const vq::lab::Folder* at = FolderAt(root, path);
      ASSERT_NE(at, nullptr) << path;
      listed.push_back(ListAsTheWalk(world, *at));
    }
    size_t taken = 0;
    for (const auto& messages : listed) {
      for (const vq::lab::Message* message : messages) {
        EXPECT_TRUE(WalkCopy(world, *message) == ReadCopy(direct, *message)) << message->RelativePath();
        // The second message opens the window; what it holds is made before
        // the walk goes on, so that later folders' copies come from it.
        if (++taken == 2) AwaitMadeAhead(world->Prefetcher(), 2);
      }
    }
    EXPECT_EQ(taken, 7u);
    const ContentPrefetcher::Figures figures = world->Prefetcher().figures();
    if (tested.dropped == 0) {
      EXPECT_EQ(figures.dropped, 0u);
      EXPECT_GE(figures.takenAhead, 2u);
      EXPECT_GE(figures.peakMessages, 3u);
    } else {
      EXPECT_GE(figures.dropped, tested.dropped);
    }
    EXPECT_LE(figures.peakMessages, ContentPrefetcher::Limits().messages);
  }
}

TEST(ContentPrefetcher, TheWorkersServeOneSessionAfterAnother) {
  vqtest::TestFolder folder;
  std::shared_ptr<vq::lab::Lab> lab = PlainLab(folder, 12);
  const vq::lab::Folder& inbox = Inbox(*lab);
  const long live = vq::com::LiveComObjects().load();
  size_t threads = 0;
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    auto world = std::make_shared<SessionWorld>();
    world->lab = lab;
    std::vector<const vq::lab::Message*> listed = ListAsTheWalk(world, inbox);
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_FALSE(WalkCopy(world, *listed[i]).empty());
      if (i == 1) AwaitMadeAhead(world->Prefetcher(), 2);
    }
    EXPECT_GT(world->Prefetcher().figures().takenAhead, 0u);
    world->StopPrefetcher();
    // The threads started for the first session are those of the others.
    if (session == 0) threads = vq::mapi::ContentWorkers::Shared().started();
    EXPECT_EQ(vq::mapi::ContentWorkers::Shared().started(), threads);
  }
  EXPECT_GE(threads, ContentPrefetcher::Limits().workers);
  EXPECT_EQ(vq::com::LiveComObjects().load(), live);
}

TEST(ContentPrefetcher, StoppingOrDroppingTheSessionMidFolderLeavesNothingBehind) {
  vqtest::TestFolder folder;
  std::shared_ptr<vq::lab::Lab> lab = PlainLab(folder, 40);
  const vq::lab::Folder& inbox = Inbox(*lab);
  const long live = vq::com::LiveComObjects().load();
  {
    // Stopped with the window full: the later takes make their messages.
    auto world = std::make_shared<SessionWorld>();
    world->lab = lab;
    std::vector<const vq::lab::Message*> listed = ListAsTheWalk(world, inbox);
    for (size_t i = 0; i < 8; ++i) EXPECT_FALSE(WalkCopy(world, *listed[i]).empty());
    world->StopPrefetcher();
    const size_t madeAhead = world->Prefetcher().figures().madeAhead;
    for (size_t i = 8; i < listed.size(); ++i) {
      ComPtr<MemoryMessage> made;
      ASSERT_EQ(world->Prefetcher().Take(*listed[i], &made), S_OK);
      EXPECT_EQ(Subject(made.Get()), listed[i]->subject);
    }
    EXPECT_EQ(world->Prefetcher().figures().madeAhead, madeAhead);
  }
  {
    // Dropped in the middle of a folder, its workers busy.
    auto world = std::make_shared<SessionWorld>();
    world->lab = lab;
    std::vector<const vq::lab::Message*> listed = ListAsTheWalk(world, inbox);
    for (size_t i = 0; i < 6; ++i) WalkCopy(world, *listed[i]);
  }
  EXPECT_EQ(vq::com::LiveComObjects().load(), live);
}

TEST(ContentPrefetcher, WhatIsMadeAheadCarriesIntoTheNextMailboxesSessions) {
  vqtest::TestFolder folder;
  std::shared_ptr<vq::lab::Lab> lab = ManyMailboxesLab(folder, 8);
  const long live = vq::com::LiveComObjects().load();
  size_t copies = 0;
  ContentPrefetcher::Figures figures;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ContentPrefetcher::Figures before = figures;
    copies += WalkMailboxInItsSession(lab, u"m" + VqAnsiToWide(std::to_string(i)), static_cast<size_t>(-1), &figures);
    // The window went with the walk from one session to the next.
    if (i > 0) {
      EXPECT_EQ(figures.takenAhead, before.takenAhead + 6);
    }
  }
  EXPECT_EQ(copies, 48u);
  // Only the first message was made by the walk, nothing was let go, and
  // the window stayed within its bound over all the sessions.
  EXPECT_EQ(figures.takenAhead, 47u);
  EXPECT_EQ(figures.dropped, 0u);
  EXPECT_EQ(figures.peakMessages, ContentPrefetcher::Limits().messages);
  // With no mailbox after the last, nothing is kept.
  EXPECT_EQ(vq::com::LiveComObjects().load(), live);
}

TEST(ContentPrefetcher, ASessionEndedMidwayOrAWalkGoneElsewhereLeavesNothingBehind) {
  vqtest::TestFolder folder;
  std::shared_ptr<vq::lab::Lab> lab = ManyMailboxesLab(folder, 4);
  const long live = vq::com::LiveComObjects().load();
  const size_t all = static_cast<size_t>(-1);
  struct Case {
    const char* name;
    size_t firstFolders;        // of m0 walked before its session ends
    const char16_t* nextAlias;  // the mailbox of the session after
    bool kept;                  // the window went on to the next session
    size_t takenInNext;         // from the window, by the next session
    size_t droppedInNext;       // let go untaken, in the next session
  };
  const Case cases[] = {
      // m2's messages come after m1's in the window: m1's are let go.
      {"the walk goes to another mailbox", all, u"m2", true, 6, 6},
      // Nothing is kept: m1's first message is made by its walk.
      {"the session ends in the middle of its mailbox", 2, u"m1", false, 5, 0},
  };
  for (const Case& tested : cases) {
    SCOPED_TRACE(tested.name);
    ContentPrefetcher::Figures first, next;
    WalkMailboxInItsSession(lab, u"m0", tested.firstFolders, &first);
    if (!tested.kept) {
      EXPECT_EQ(vq::com::LiveComObjects().load(), live);
      first = ContentPrefetcher::Figures();
    }
    EXPECT_EQ(WalkMailboxInItsSession(lab, tested.nextAlias, all, &next), 6u);
    EXPECT_EQ(next.takenAhead - first.takenAhead, tested.takenInNext);
    EXPECT_EQ(next.dropped - first.dropped, tested.droppedInNext);
    // What the last session kept for m3 goes with the next session, of
    // another lab.
    vqtest::TestFolder other;
    WalkMailboxInItsSession(PlainLab(other, 3), u"a");
    EXPECT_EQ(vq::com::LiveComObjects().load(), live);
  }
}

}  // namespace
