// The model's arena: blocks that live in a file mapping of the state folder
// keep what was written to them while their pages are handed back, on any
// thread; without a folder the blocks come from the heap; a lab keeps its
// messages there and reads as the same lab kept on the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Lab/Lab.h"
#include "Platform/Lab/LabModel.h"
#include "Platform/Lab/MessageCodec.h"
#include "Platform/Lab/ModelArena.h"
#include "Tools/labgen/LabGenerator.h"
#include "tests/support/LabFolders.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFolder.h"

using namespace vq::lab;

namespace {

// The bytes block i of writer w holds: its size and fill tell them apart.
size_t BlockSize(size_t w, size_t i) { return 1 + (i * 37 + w * 11) % 700; }
uint8_t BlockFill(size_t w, size_t i) { return static_cast<uint8_t>(w * 31 + i); }

TEST(ModelArena, BlocksKeepTheirBytesThroughReleasesOnEveryThread) {
  vqtest::TestFolder folder;
  std::unique_ptr<ModelArena> arena = ModelArena::Open(folder.path());
  ASSERT_TRUE(arena);
  // Several writers at once, past a few growths of the file, while the
  // pages are handed back all along.
  constexpr size_t kWriters = 4;
  constexpr size_t kBlocks = 12000;
  std::vector<std::vector<uint8_t*>> blocks(kWriters);
  std::atomic<bool> writing{true};
  std::thread releaser([&] {
    while (writing.load()) arena->Release();
  });
  std::vector<std::thread> writers;
  for (size_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      ModelArena::Scope scope(arena.get());
      for (size_t i = 0; i < kBlocks; ++i) {
        auto* block = static_cast<uint8_t*>(ModelArena::AllocateBlock(BlockSize(w, i)));
        std::memset(block, BlockFill(w, i), BlockSize(w, i));
        blocks[w].push_back(block);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  releaser.join();
  EXPECT_GT(arena->used(), size_t{8} << 20) << "the file grew several times";
  arena->Release();
  for (size_t w = 0; w < kWriters; ++w) {
    for (size_t i = 0; i < kBlocks; ++i) {
      uint8_t* block = blocks[w][i];
      ASSERT_TRUE(arena->Owns(block) && ModelArena::InAnyArena(block));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % ModelArena::kAlignment, 0u);
      const std::vector<uint8_t> want(BlockSize(w, i), BlockFill(w, i));
      ASSERT_EQ(std::memcmp(block, want.data(), want.size()), 0) << "writer " << w << " block " << i;
      ModelArena::FreeBlock(block);  // frees nothing
    }
  }
  // A second arena lies apart from the first.
  std::unique_ptr<ModelArena> other = ModelArena::Open(folder.path());
  ASSERT_TRUE(other);
  void* block = other->Allocate(16);
  EXPECT_TRUE(other->Owns(block));
  EXPECT_FALSE(arena->Owns(block));
}

TEST(ModelArena, WithoutAFolderTheBlocksComeFromTheHeap) {
  vqtest::TestFolder folder;
  folder.Write("file", "not a folder");
  for (const std::string& path : {std::string(), folder.path() + "/missing", folder.path() + "/file"}) {
    EXPECT_FALSE(ModelArena::Open(path)) << path;
  }
  std::unique_ptr<ModelArena> arena = ModelArena::Open(folder.path());
  ASSERT_TRUE(arena);
  ModelArena::Scope none(nullptr);
  void* block = ModelArena::AllocateBlock(64);
  EXPECT_FALSE(ModelArena::InAnyArena(block)) << "no arena named, though one is open";
  ModelArena::FreeBlock(block);
  CompactText text(u"kept on the heap");
  EXPECT_EQ(text, u"kept on the heap");
}

// Every field a message can have, rare ones too, and a file name too long
// to be kept in place.
Message FullMessage() {
  Message m;
  m.fileName = "a file name longer than any kept in place.eml";
  m.entryId = MakeEntryId(Guid::FromName("mailbox", u"a"), EntryKind::kMessage, "Inbox/0001.eml");
  m.size = 1234;
  m.subject = u"RE: Пла́н – 計画 \U0001F600";
  m.subjectPrefixLength = 4;
  m.from = {u"Zoë", u"zoe@lab.local"};
  m.to.push_back({u"Bob", u"bob@lab.local"});
  m.to.push_back({u"", u"carol@lab.local"});
  m.cc.push_back({u"Dora", u"dora@lab.local"});
  m.submitTime = 130000000000000000ull;
  m.deliveryTime = 130000000010000000ull;
  m.modificationTime = 130000000020000000ull;
  m.messageClass = u"IPM.Note.Custom";
  m.internetMessageId = u"<id@lab.local>";
  m.importance = kImportanceHigh;
  m.hasTextBody = true;
  m.attachments.push_back({u"Bericht.pdf", u"application/pdf", u"", 1234, false, false});
  m.attachments.push_back({u"", u"message/rfc822", u"part1", 99, true, true});
  m.Rare().sender = {u"Eve", u"eve@lab.local"};
  m.Rare().bcc.push_back({u"Fay", u"fay@lab.local"});
  m.Rare().replyTo.push_back({u"Gil", u"gil@lab.local"});
  m.Rare().inReplyTo = u"<parent@lab.local>";
  m.Rare().references = u"<root@lab.local> <parent@lab.local>";
  m.Rare().unreadable = "an unreadable file's reason, longer than kept in place";
  return m;
}

TEST(ModelArena, AMessageCopiedIntoItReadsAsTheOriginal) {
  vqtest::TestFolder folder;
  std::unique_ptr<ModelArena> arena = ModelArena::Open(folder.path());
  ASSERT_TRUE(arena);
  const Message original = FullMessage();
  std::unique_ptr<Message> copy;
  {
    ModelArena::Scope scope(arena.get());
    copy = std::make_unique<Message>(original);
  }
  EXPECT_TRUE(arena->Owns(copy.get()));
  EXPECT_TRUE(arena->Owns(copy->rare.get()));
  arena->Release();
  EXPECT_EQ(MessageCodec::Encode(*copy), MessageCodec::Encode(original));
  EXPECT_EQ(copy->fileName, original.fileName);
  EXPECT_EQ(copy->entryId, original.entryId);
  EXPECT_EQ(copy->modificationTime, original.modificationTime);
  EXPECT_EQ(copy->Unreadable(), original.Unreadable());
  // Freed as usual: the heap parts go, the arena's stay until it closes.
  copy.reset();
}

// Each message of a lab by its path, as the index would keep it.
std::map<std::string, std::string> Encoded(const Lab& lab, size_t* inArena) {
  std::map<std::string, std::string> out;
  for (const Mailbox* mailbox : lab.Mailboxes()) {
    if (!mailbox->root) continue;
    vqtest::ForEachFolder(*mailbox->root, [&](const Folder& f) {
      for (const auto& m : f.messages) {
        out[m->FilePath()] = MessageCodec::Encode(*m) + "|" + m->fileName + "|" + m->Unreadable();
        if (ModelArena::InAnyArena(m.get())) ++*inArena;
      }
    });
  }
  return out;
}

TEST(ModelArena, ALabKeepsItsMessagesInItsStateFolderAndReadsAsOnTheHeap) {
  vqtest::TestFolder folder;
  LabGeneratorOptions options;
  options.seed = 5;
  options.mailboxes = 2;
  options.messages = 200;
  LabGeneratorResult result;
  std::string error;
  ASSERT_TRUE(LabGenerator(options).Write(folder.path() + "/lab", &result, &error)) << error;
  const std::string alias = std::filesystem::directory_iterator(folder.path() + "/lab/mail")->path().filename();
  folder.Write("lab/mail/" + alias + "/Inbox/a name longer than kept in place.eml", "Subject: long\r\n\r\nbody\r\n");
  folder.Write("lab/mail/" + alias + "/Inbox/unreadable-and-long-named.eml", "");

  // No state folder: nothing made beside the lab, the messages on the heap.
  vqtest::ScopedEnv env;
  env.Unset("VQ_LAB_STATE");
  std::unique_ptr<Lab> onHeap;
  LabStatus status = Lab::Load(folder.path() + "/lab", &onHeap);
  env.Restore();
  ASSERT_TRUE(status.ok()) << status.ToString();
  size_t heapInArena = 0;
  const auto want = Encoded(*onHeap, &heapInArena);
  EXPECT_EQ(heapInArena, 0u);
  EXPECT_EQ(want.size(), result.messages + 2);

  Lab::Options withState;
  withState.statePath = folder.path() + "/state";
  for (int load = 0; load < 2; ++load) {  // first sight, then from the index
    SCOPED_TRACE(load);
    std::unique_ptr<Lab> inArena;
    status = Lab::Load(folder.path() + "/lab", withState, &inArena);
    ASSERT_TRUE(status.ok()) << status.ToString();
    size_t arenaCount = 0;
    EXPECT_EQ(Encoded(*inArena, &arenaCount), want);
    EXPECT_EQ(arenaCount, want.size());
    inArena->ReleaseModelPages();
    arenaCount = 0;
    EXPECT_EQ(Encoded(*inArena, &arenaCount), want) << "the same once the pages went back";
  }
}

}  // namespace
